// German texts, in code page 437. Messages 21 and 23 are never printed from
// this table; they keep the numbering.
#include "dialogue/catalogue.h"

namespace flopgen {

// Position is the message number, so the order must stay as it is, and so must the number and
// order of the %d and %s in each text: message 5 takes two numbers, message 12 a character and
// then a string. A literal is split after a hex escape when the next letter is also a hex digit:
// "\x94" "chten" would otherwise read the c as part of the escape, while "f\x81r" needs no split.
// Message 24 needs its closing backslash, since language_name and check_language both count on it.
message_table deu_msgs = {
    /*  0 */ "\nM\x94" "chten Sie fortfahren? (J/N): ",
    /*  1 */ "\n\nVerwendung:  FLOPGEN <Laufwerk>\n",
    /*  2 */ "        Laufwerk => Buchstabe, der dem Diskettenlaufwerk entspricht,\n",
    /*  3 */ "                    in dem Sie Disketten erstellen m\x94" "chten (A oder B).\n",
    /*  4 */ "\n%s steht nicht f\x81r ein lokales Laufwerk\n",
    /*  5 */ "\n\nBitte halten Sie %d leere formatierte HD-Disketten bereit, und benennen\n"
             "Sie diese DISKETTE1 - DISKETTE%d\n",
    /*  6 */ "\nBitte legen Sie Diskette %d in Laufwerk %s ein.\n",
    /*  7 */ "Es werden alle Dateien auf %s gesucht und gel\x94scht:\n",
    /*  8 */ "Kopieren von Dateien f\x81r Diskette %d.\n",
    /*  9 */ "\nFehler beim Erstellen der Folgedatei\n",
    /* 10 */ "\nDiskette %d wurde kopiert.\n",
    /* 11 */ "\nKopieren der Datei %s",
    /* 12 */ "BENENNUNG %c: %s >nul",
    /* 13 */ "\nDiskette %s kann nicht benannt werden.\n",
    /* 14 */ "\nNicht gen\x81gend Rechte zum \x99" "ffnen von %s",
    /* 15 */ "\nEs sind nicht gen\x81gend Datei-Handles verf\x81gbar",
    /* 16 */ "\n%s nicht gefunden",
    /* 17 */ "\nNicht gen\x81gend Speicher verf\x81gbar.",
    /* 18 */ "\nFehler beim Schreiben auf %s",
    /* 19 */ "\nNicht gen\x81gend Platz auf dem Datentr\x84ger.",
    /* 20 */ "\nFehler beim Lesen von %s",
    /* 21 */ "\nLanguage/Langue/Sprache/Idioma - English  - (E)\n"
             "                                 Fran\x87" "ais - (F)\n"
             "                                 Deutsch  - (D)\n"
             "                                 Espa\xa4ol  - (S)?",
    /* 22 */ "\nFehler beim Kopieren von Dateien auf Diskette %d.",
    /* 23 */ "~~~\n\n"
             "WARNING: Disk labeling not available, it is not required.\n",
    /* 24 */ "\\DISKS\\DEU\\",
};

// J and N are the answers offered by message 0; E, F, D and S are the letters shown in message 21.
key_table deu_keys = {'J', 'N', 'E', 'F', 'D', 'S'};

}  // namespace flopgen
