// English texts, in code page 437. Messages 21 and 23 are printed from this
// table whatever the language.
#include "dialogue/catalogue.h"

namespace flopgen {

// Holds the English half of each exchange: texts looked up by position and letters that answer
// them. Callers name a text only by its number and pass the same arguments in every language, so
// the order and conversions of each entry must match the other tables; message 6 takes the disk
// number first, then the drive. Message 24 is not printed but goes into the path of the disk
// directories. "Fran\x87" is split from "ais" because a hex escape would otherwise swallow the a
// as another digit.
message_table eng_msgs = {
    /*  0 */ "\nDo you want to continue? (Y/N): ",
    /*  1 */ "\n\nUsage:  FLOPGEN <drive>\n",
    /*  2 */ "        drive => letter corresponding to the floppy drive you want to\n",
    /*  3 */ "                 make diskettes in (A or B).\n",
    /*  4 */ "\n%s does not represent a local drive\n",
    /*  5 */ "\n\nPlease have %d blank formatted high-density diskettes available and label them\n"
             "DISK1 - DISK%d\n",
    /*  6 */ "\nPlease insert disk %d in drive %s.\n",
    /*  7 */ "\nUnhiding and deleting any existing files from %s:",
    /*  8 */ "\nCopying files for disk %d.",
    /*  9 */ "\nerror creating sequence file\n",
    /* 10 */ "\nDone copying disk %d.\n",
    /* 11 */ "\nCopying file %s",
    /* 12 */ "LABEL %c: %s >nul",
    /* 13 */ "\nUnable to label disk %s.\n",
    /* 14 */ "\nInsufficient rights to open %s",
    /* 15 */ "\nInsufficient file handle are available",
    /* 16 */ "\n%s not found",
    /* 17 */ "\nOut of memory.",
    /* 18 */ "\nError writing to %s",
    /* 19 */ "\nOut of disk space.",
    /* 20 */ "\nError reading %s",
    /* 21 */ "\nLanguage/Langue/Sprache/Idioma - English  - (E)\n"
             "                                 Fran\x87" "ais - (F)\n"
             "                                 Deutsch  - (D)\n"
             "                                 Espa\xa4ol  - (S)?",
    /* 22 */ "\nError copying files to disk %d.",
    /* 23 */ "\n\nWARNING: Disk labeling not available, it is not required.\n",
    /* 24 */ "\\DISKS\\ENG\\",
};

// Positions 0 and 1 are the yes and no letters, 2 to 5 the language letters. All are capitals,
// since answers are upper-cased before they are compared.
key_table eng_keys = {'Y', 'N', 'E', 'F', 'D', 'S'};

}  // namespace flopgen
