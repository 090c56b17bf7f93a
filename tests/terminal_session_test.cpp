// The keyboard as an operator meets it: the built program on a pseudo-terminal,
// keys typed into the terminal's other end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/pty_screen.h"
#include "tests/run_with_deadline.h"
#include "tests/transcript.h"

namespace flopgen_test {

namespace {

using namespace std::chrono_literals;
using flopgen::eng_msgs;
using session_clock = std::chrono::steady_clock;

// Long enough for a loaded machine; every read and wait gives up after it.
constexpr auto patience = 5s;

// The terminal turns each line end of the output into CR LF.
std::string on_terminal(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

// Where the program's standard output goes: the terminal, or a pipe the
// test reads and may close, as `flopgen a | head -c 200` has.
enum output_to { output_to_terminal, output_to_pipe };

// How the program holds the terminal: as its controlling one, in the
// foreground, as a shell starts a job; or as a session of its own that has
// none (setsid), the terminal only its standard descriptors.
enum terminal_held { held_as_controlling, held_without_control };

class terminal_session {
 public:
  // error_file: standard error goes there instead of to the terminal.
  terminal_session(const installed_program& p, const std::vector<std::string>& arguments,
                   output_to output = output_to_terminal, const std::string& error_file = "",
                   terminal_held held = held_as_controlling)
      : held_(held) {
    if (output == output_to_pipe && ::pipe(output_pipe_) != 0) return;
    if (::openpty(&screen_.master, &slave_, nullptr, nullptr, nullptr) != 0) return;
    // Not the terminal's defaults, so that putting back a fixed set would show.
    termios found{};
    ::tcgetattr(slave_, &found);
    found.c_iflag ^= IXANY;
    found.c_lflag ^= ECHOCTL;
    found.c_cc[VMIN] = 4;
    ::tcsetattr(slave_, TCSANOW, &found);
    before_ = settings();
    pid_ = start_child([&] { run_child(p, arguments, error_file); });
    if (output_pipe_[1] >= 0) ::close(output_pipe_[1]);
    output_pipe_[1] = -1;
  }

  ~terminal_session() {
    if (pid_ > 0 && !ended_) {
      kill_group(pid_);
      ::waitpid(pid_, nullptr, 0);
    }
    if (screen_.master >= 0) ::close(screen_.master);
    if (slave_ >= 0) ::close(slave_);
    close_output_pipe();
  }

  // What the program wrote to its output pipe so far, at least n bytes
  // where they come in time.
  std::string piped_output(std::size_t n) {
    std::string taken;
    auto deadline = session_clock::now() + patience;
    while (taken.size() < n && session_clock::now() < deadline) {
      pollfd entry{output_pipe_[0], POLLIN, 0};
      if (::poll(&entry, 1, 10) <= 0) continue;
      char bytes[4096];
      ssize_t count = ::read(output_pipe_[0], bytes, sizeof bytes);
      if (count <= 0) break;
      taken.append(bytes, static_cast<std::size_t>(count));
    }
    return taken;
  }

  // The reader of the output pipe goes, as head does once it has enough.
  void close_output_pipe() {
    if (output_pipe_[0] >= 0) ::close(output_pipe_[0]);
    output_pipe_[0] = -1;
  }

  // Sends the program a signal, as another process or the terminal would.
  bool signal(int signal_number) const { return ::kill(pid_, signal_number) == 0; }

  terminal_session(const terminal_session&) = delete;
  terminal_session& operator=(const terminal_session&) = delete;

  bool started() const { return pid_ > 0; }
  const termios& settings_before() const { return before_; }
  termios settings() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now;
  }

  // The next n bytes of output, however much of them came before the deadline.
  std::string next(std::size_t n) {
    auto deadline = session_clock::now() + patience;
    while (screen_.shown.size() < screen_.consumed + n && screen_.read_some(deadline)) {
    }
    std::string taken = screen_.shown.substr(screen_.consumed, n);
    screen_.consumed += taken.size();
    return taken;
  }

  // Reads past the next appearance of text; false if it did not come in time.
  bool read_past(const std::string& text) { return screen_.read_past(text, patience); }

  // Whatever the program writes within the period, left unread.
  std::string output_within(session_clock::duration period) {
    auto deadline = session_clock::now() + period;
    while (screen_.read_some(deadline)) {
    }
    return screen_.shown.substr(screen_.consumed);
  }

  // Asleep in the kernel: after output that precedes a wait for a key, that
  // is the wait itself, its discard step done.
  bool wait_until_asleep() const { return asleep_in_kernel(pid_, patience); }

  // Types once the program waits, so no discard step can take the keys.
  bool type(const std::string& keys) {
    if (!wait_until_asleep()) return false;
    return ::write(screen_.master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }

  // Processor time used so far, in milliseconds.
  long cpu_ms() const {
    std::vector<std::string> fields = process_stat_fields(pid_);
    if (fields.size() < 13) return -1;
    long ticks = std::stol(fields[11]) + std::stol(fields[12]);  // utime, stime
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
  }

  // The wait status, or -1 when the program did not end in time.
  int wait_for_end(session_clock::duration within = patience) {
    auto deadline = session_clock::now() + within;
    while (!ended_ && session_clock::now() < deadline) {
      screen_.read_some(session_clock::now() + 10ms);
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    }
    if (!ended_) return -1;
    while (screen_.read_some(session_clock::now())) {
    }
    return status_;
  }

 private:
  [[noreturn]] void run_child(const installed_program& p, const std::vector<std::string>& arguments,
                              const std::string& error_file) {
    ::close(screen_.master);
    if (held_ == held_as_controlling) {
      if (::login_tty(slave_) != 0) ::_exit(125);
    } else {
      // start_child made a session of its own; the slave, opened before it,
      // is not taken as its controlling terminal.
      for (int fd = 0; fd <= 2; ++fd) {
        if (::dup2(slave_, fd) != fd) ::_exit(125);
      }
      ::close(slave_);
      int probe = ::open("/dev/tty", O_RDWR | O_NOCTTY);
      if (probe >= 0) ::_exit(124);  // a controlling terminal after all
    }
    if (output_pipe_[1] >= 0 && (::dup2(output_pipe_[1], 1) != 1 || ::close(output_pipe_[0]) != 0)) ::_exit(125);
    if (!error_file.empty()) {
      int fd = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, 2) != 2) ::_exit(125);
      ::close(fd);
    }
    // A signal that dumps core need not leave one here.
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // As a shell starts a foreground job, whatever the test runner inherited.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Every signal at its default: a runner started under nohup ignores HUP.
    for (int number = 1; number <= SIGRTMAX; ++number) {
      if (number != SIGKILL && number != SIGSTOP) ::signal(number, SIG_DFL);
    }
    if (::chdir(p.folder.path.c_str()) != 0) ::_exit(125);
    ::setenv("LC_ALL", "C", 1);
    ::setenv("FLOPGEN_DRIVE_A", p.drive_a.c_str(), 1);
    ::setenv("PATH", p.commands.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(p.program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(p.program.c_str(), argv.data());
    ::_exit(126);
  }

  terminal_held held_;
  pty_screen screen_;
  int slave_ = -1;
  int output_pipe_[2] = {-1, -1};
  pid_t pid_ = -1;
  termios before_{};
  bool ended_ = false;
  int status_ = 0;
};

void expect_same_settings(const termios& after, const termios& before) {
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

// The drive is named on standard error between the request and the question.
std::string english_up_to_question(const installed_program& p) {
  return on_terminal("e\n" + message(eng_msgs, 5, 1, 1) + message(eng_msgs, 6, 1, "a") + p.empty_drive_notice('A') +
                     message(eng_msgs, 0));
}

TEST(terminal_session, SingleKeysWithoutEnterRunADiskAndLeaveTheTerminalAsFound) {
  installed_program p;
  p.add({{"ENG/DISK1/README.TXT", "hello"}});
  terminal_session s(p, {"a"});
  ASSERT_TRUE(s.started());
  ASSERT_EQ(s.next(on_terminal(menu()).size()), on_terminal(menu()));
  ASSERT_TRUE(s.type("e"));
  // Echoed once, by the program alone.
  ASSERT_EQ(s.next(english_up_to_question(p).size()), english_up_to_question(p));
  ASSERT_TRUE(s.type("y"));
  EXPECT_EQ(s.next(3), "y\r\n");
  EXPECT_TRUE(s.read_past(on_terminal(message(eng_msgs, 10, 1))));
  int status = s.wait_for_end();
  ASSERT_NE(status, -1) << "still running";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(p.drive_a + "/README.TXT"), "hello");
  expect_same_settings(s.settings(), s.settings_before());
}

TEST(terminal_session, KeyTypedAheadOfTheQuestionIsThrownAway) {
  installed_program p;
  p.add({{"ENG/DISK1/README.TXT", "hello"}});
  terminal_session s(p, {"a"});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.read_past(on_terminal(menu())));
  // The menu takes the e; the y is already waiting when the question's
  // discard step runs.
  ASSERT_TRUE(s.type("ey"));
  ASSERT_EQ(s.next(english_up_to_question(p).size()), english_up_to_question(p));
  EXPECT_EQ(s.output_within(300ms), "");  // still asking
  ASSERT_TRUE(s.type("y"));
  EXPECT_EQ(s.next(3), "y\r\n");
  EXPECT_TRUE(s.read_past(on_terminal(message(eng_msgs, 10, 1))));
  int status = s.wait_for_end();
  ASSERT_NE(status, -1) << "still running";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(p.drive_a + "/README.TXT"), "hello");
}

struct interrupt_case {
  const char* dialogue;
  const char* keys_before;
  std::string question;  // what the dialogue shows last
};

TEST(terminal_session, CtrlCEndsEitherDialogueBySigintAndRestoresTheTerminal) {
  const interrupt_case cases[] = {
      {"language menu", "", on_terminal(menu())},
      {"yes/no prompt", "e", on_terminal(message(eng_msgs, 0))},
  };
  for (const interrupt_case& c : cases) {
    SCOPED_TRACE(c.dialogue);
    installed_program p;
    p.add({{"ENG/DISK1/NEW.TXT", "new"}});
    write_file(p.drive_a + "/OLD.TXT", "old");
    terminal_session s(p, {"a"});
    ASSERT_TRUE(s.started());
    if (*c.keys_before != '\0') {
      ASSERT_TRUE(s.read_past(on_terminal(menu())));
      ASSERT_TRUE(s.type(c.keys_before));
    }
    ASSERT_TRUE(s.read_past(c.question));
    ASSERT_TRUE(s.wait_until_asleep());
    termios key_mode = s.settings();
    EXPECT_EQ(key_mode.c_lflag & (ICANON | ECHO), 0u);
    ASSERT_TRUE(s.type("\x03"));
    int status = s.wait_for_end();
    ASSERT_NE(status, -1) << "still running";
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(s.output_within(0ms), "");  // not even the closing line end
    EXPECT_EQ(folder_names(p.drive_a), std::vector<std::string>{"OLD.TXT"});
    expect_same_settings(s.settings(), s.settings_before());
  }
}

TEST(terminal_session, WaitingForAKeyTakesNoProcessorTime) {
  installed_program p;
  terminal_session s(p, {"a"});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.read_past(on_terminal(menu())));
  ASSERT_TRUE(s.wait_until_asleep());
  long used_before = s.cpu_ms();
  std::this_thread::sleep_for(500ms);
  long used_after = s.cpu_ms();
  ASSERT_GE(used_before, 0);
  EXPECT_LT(used_after - used_before, 50);
  // A blocking wait still ends on the key.
  ASSERT_TRUE(s.type("e"));
  EXPECT_EQ(s.next(3), "e\r\n");
}

TEST(terminal_session, EnterAtTheMenuArrivesAsCarriageReturnAndIsRejected) {
  installed_program p;
  terminal_session s(p, {"a"});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.read_past(on_terminal(menu())));
  ASSERT_TRUE(s.type("\r"));
  std::string echoed_and_asked_again = "\r" + on_terminal(menu());
  EXPECT_EQ(s.next(echoed_and_asked_again.size()), echoed_and_asked_again);
  ASSERT_TRUE(s.type("e"));
  EXPECT_EQ(s.next(3), "e\r\n");
}

// The terminal's Backspace sends 0x7F; the PC's key gives 8, echoed as a move back.
TEST(terminal_session, BackspaceAtTheMenuArrivesAsThePcBackspace) {
  installed_program p;
  terminal_session s(p, {"a"});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.read_past(on_terminal(menu())));
  ASSERT_TRUE(s.type("\x7F"));
  std::string echoed_and_asked_again = "\b" + on_terminal(menu());
  EXPECT_EQ(s.next(echoed_and_asked_again.size()), echoed_and_asked_again);
}

// Here no job-control shell can stop the program, so the stop is dropped;
// the dialogue must still be in single-key mode afterwards.
TEST(terminal_session, CtrlZThatDoesNotStopLeavesKeyMode) {
  installed_program p;
  terminal_session s(p, {"a"});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.read_past(on_terminal(menu())));
  ASSERT_TRUE(s.type("\x1a"));
  // The program may look asleep before the signal reaches it; give its
  // handler the time to run before the next key goes in.
  std::this_thread::sleep_for(200ms);
  // Read at once and echoed once, with no Enter: the key mode is back.
  ASSERT_TRUE(s.type("e"));
  EXPECT_EQ(s.next(3), "e\r\n");
}

struct ending_case {
  const char* name;
  const char* keys;
  std::string last_text;  // what the run writes last, as the terminal shows it
  bool line_left_open;
  bool error_to_file;     // standard error a file, which must keep exactly what was written
};

// The shell's prompt after the run starts a line of its own: a line the
// program left open is ended once at exit, a closed one gets nothing more.
TEST(terminal_session, LineLeftOpenAtExitIsEndedOnceAndAClosedOneIsLeftAlone) {
  const ending_case cases[] = {
      {"copy failure, the last line on standard error", "ey", on_terminal(message(eng_msgs, 22, 1)), true, false},
      {"copy failure, standard error a file", "ey", on_terminal(message(eng_msgs, 11, "B.TXT")), true, true},
      {"the operator's no", "en", "n\r\n", false, false},
  };
  for (const ending_case& c : cases) {
    SCOPED_TRACE(c.name);
    installed_program p;
    p.add({{"ENG/DISK1/A.TXT", "a"}});
    ASSERT_EQ(::mkfifo((p.folder / "DISKS/ENG/DISK1/B.TXT").c_str(), 0644), 0);
    std::string error_file = c.error_to_file ? p.folder / "err.txt" : "";
    terminal_session s(p, {"a"}, output_to_terminal, error_file);
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.read_past(on_terminal(menu())));
    ASSERT_TRUE(s.type(std::string(1, c.keys[0])));
    ASSERT_TRUE(s.read_past(on_terminal(message(eng_msgs, 0))));
    ASSERT_TRUE(s.type(std::string(1, c.keys[1])));
    int status = s.wait_for_end();
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // All after the question's answer, or the end of it.
    std::string rest = s.output_within(0ms);
    std::string expected_end = c.last_text + (c.line_left_open ? "\r\n" : "");
    ASSERT_GE(rest.size(), expected_end.size()) << rest;
    EXPECT_EQ(rest.substr(rest.size() - expected_end.size()), expected_end) << rest;
    if (!c.line_left_open) {
      EXPECT_EQ(rest, expected_end);
    }
    if (c.error_to_file) {
      std::string error = read_file(error_file);
      EXPECT_EQ(error.substr(error.size() - message(eng_msgs, 22, 1).size()), message(eng_msgs, 22, 1)) << error;
    }
  }
}

TEST(terminal_session, CommandGetsTheTerminalAsFoundAndKeyModeReturnsAfterIt) {
  installed_program p;
  p.add({{"ENG/DISK1/A.TXT", "a"}, {"ENG/DISK2/B.TXT", "b"}});
  p.add_command("label",
                "PATH=/bin:/usr/bin\n"
                "case \"$(stty -a)\" in *-icanon*) echo '[single keys]';; *) echo '[lines]';; esac\n"
                "case \"$(stty -a)\" in *-echo\\ *) echo '[no echo]';; *) echo '[echo]';; esac");
  terminal_session s(p, {"a"});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.read_past(on_terminal(menu())));
  ASSERT_TRUE(s.type("e"));
  ASSERT_TRUE(s.read_past(on_terminal(message(eng_msgs, 0))));
  ASSERT_TRUE(s.type("y"));
  EXPECT_TRUE(s.read_past(on_terminal(message(eng_msgs, 7, "a") + "[lines]\n[echo]\n" + message(eng_msgs, 8, 1))));
  ASSERT_TRUE(s.read_past(on_terminal(message(eng_msgs, 6, 2, "a") + message(eng_msgs, 0))));
  // Taken at once, without Enter, and echoed by the program alone.
  ASSERT_TRUE(s.type("y"));
  EXPECT_EQ(s.next(3), "y\r\n");
  int status = s.wait_for_end();
  ASSERT_NE(status, -1) << "still running";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  expect_same_settings(s.settings(), s.settings_before());
}

// At a terminal too, a line of label's, a process of its own, starts on a
// line of its own after the program's open line.
TEST(terminal_session, LabelsLineAfterTheProgramsOpenLineStartsALineOfItsOwn) {
  installed_program p;
  p.add({{"ENG/DISK1/A.TXT", "a"}});
  p.add_command("label", std::string("exec '") + FLOPGEN_LABEL_BINARY + "' \"$@\"\n");
  terminal_session s(p, {"a"});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.read_past(on_terminal(menu())));
  ASSERT_TRUE(s.type("e"));
  ASSERT_TRUE(s.read_past(on_terminal(message(eng_msgs, 0))));
  ASSERT_TRUE(s.type("y"));
  EXPECT_TRUE(s.read_past(on_terminal(message(eng_msgs, 7, "a") + "\nlabel: drive A: (" + p.drive_a +
                                      ") is a folder, which has no volume label\n" + label_warning())));
  int status = s.wait_for_end();
  ASSERT_NE(status, -1) << "still running";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Under setsid the terminal is standard input alone, no controlling one:
// after LABEL the next question still takes a single key, without Enter.
TEST(terminal_session, KeyModeReturnsAfterACommandOnATerminalThatIsNotTheControllingOne) {
  installed_program p;
  p.add({{"ENG/DISK1/A.TXT", "a"}, {"ENG/DISK2/B.TXT", "b"}});
  p.add_command("label", "exit 0");
  terminal_session s(p, {"a"}, output_to_terminal, "", held_without_control);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.read_past(on_terminal(menu())));
  ASSERT_TRUE(s.type("e"));
  ASSERT_TRUE(s.read_past(on_terminal(message(eng_msgs, 0))));
  ASSERT_TRUE(s.type("y"));
  ASSERT_TRUE(s.read_past(on_terminal(message(eng_msgs, 8, 1))));
  ASSERT_TRUE(s.read_past(on_terminal(message(eng_msgs, 6, 2, "a") + message(eng_msgs, 0))));
  ASSERT_TRUE(s.wait_until_asleep());
  EXPECT_EQ(s.settings().c_lflag & (ICANON | ECHO), 0u);
  ASSERT_TRUE(s.type("y"));
  EXPECT_EQ(s.next(3), "y\r\n");
  int status = s.wait_for_end();
  ASSERT_NE(status, -1) << "still running";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(p.drive_a + "/B.TXT"), "b");
  expect_same_settings(s.settings(), s.settings_before());
}

struct ending_signal {
  const char* name;
  int number;
};

// Sent while the program waits in single-key mode, each signal whose
// default ends the process ends it by that signal, as a shell sees it,
// with the terminal as it was found.
TEST(terminal_session, EverySignalThatEndsTheRunLeavesTheTerminalAsFoundAndEndsByIt) {
  const std::vector<ending_signal> cases = {
      {"HUP", SIGHUP},       {"INT", SIGINT},         {"QUIT", SIGQUIT},   {"ILL", SIGILL},
      {"TRAP", SIGTRAP},     {"ABRT", SIGABRT},       {"BUS", SIGBUS},     {"FPE", SIGFPE},
      {"USR1", SIGUSR1},     {"SEGV", SIGSEGV},       {"USR2", SIGUSR2},   {"ALRM", SIGALRM},
      {"TERM", SIGTERM},     {"STKFLT", SIGSTKFLT},   {"XCPU", SIGXCPU},   {"VTALRM", SIGVTALRM},
      {"PROF", SIGPROF},     {"IO", SIGIO},           {"PWR", SIGPWR},     {"SYS", SIGSYS},
      {"RTMIN", SIGRTMIN},   {"RTMAX", SIGRTMAX},
  };
  installed_program p;
  for (const ending_signal& c : cases) {
    SCOPED_TRACE(c.name);
    terminal_session s(p, {"a"});
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.read_past(on_terminal(menu())));
    ASSERT_TRUE(s.wait_until_asleep());
    EXPECT_EQ(s.settings().c_lflag & (ICANON | ECHO), 0u);
    ASSERT_TRUE(s.signal(c.number));
    int status = s.wait_for_end();
    ASSERT_NE(status, -1) << "still running";
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.number);
    expect_same_settings(s.settings(), s.settings_before());
  }
}

// `flopgen a | head -c 200`: once the reader has gone, output is a failed
// write; the run goes on in key mode, writes the disk, says why on
// standard error and ends with status 1, the terminal as it was found.
TEST(terminal_session, OutputPipeWhoseReaderWentIsAFailedWriteNotTheEnd) {
  installed_program p;
  p.add({{"ENG/DISK1/README.TXT", "hello"}});
  // A LABEL that answers, so the only line of the platform's is the one for the pipe.
  p.add_command("label", "exit 0");
  terminal_session s(p, {"a"}, output_to_pipe);
  ASSERT_TRUE(s.started());
  ASSERT_EQ(s.piped_output(menu().size()), menu());
  ASSERT_TRUE(s.wait_until_asleep());
  s.close_output_pipe();
  ASSERT_TRUE(s.type("e"));
  // The question is not seen: a y typed before its discard step is thrown
  // away, so one goes in until the run takes it.
  int status = -1;
  for (int tries = 0; tries < 20 && status == -1; ++tries) {
    if (!s.type("y")) break;
    status = s.wait_for_end(250ms);
  }
  if (status == -1) status = s.wait_for_end();
  ASSERT_NE(status, -1) << "still running";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(s.output_within(0ms),
            on_terminal(p.empty_drive_notice('A') + "flopgen: standard output could not be written (Broken pipe)\n"));
  EXPECT_EQ(read_file(p.drive_a + "/README.TXT"), "hello");
  expect_same_settings(s.settings(), s.settings_before());
}

}  // namespace

}  // namespace flopgen_test
