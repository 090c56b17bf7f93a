// French texts, in code page 437. Messages 21 and 23 are never printed from
// this table; they keep the numbering.
#include "dialogue/catalogue.h"

namespace flopgen {

// Supplies the French texts and answer letters used through msgs and keys after this language is
// chosen. Each text keeps the number and the conversions its callers rely on, so a translation may
// move words but not swap a %d with a %s. An accented letter followed by a to f needs a split
// literal, as in "cr\x82" "er", or the e would be read as part of the hex escape; "Ins\x82rez"
// needs none, since r is no hex digit. Message 24 is a piece of a path, so it is not free text to
// translate.
message_table fra_msgs = {
    /*  0 */ "\nSouhaitez-vous continuer ? (O/N): ",
    /*  1 */ "\n\nUsage : FLOPGEN <lecteur>\n",
    /*  2 */ "        lecteur => lettre correspondant au lecteur de disque sur lequel\n",
    /*  3 */ "                   vous souhaitez cr\x82" "er des disquettes (A ou B).\n",
    /*  4 */ "\n%s ne repr\x82sente pas un lecteur local\n",
    /*  5 */ "\n\nAyez %d disquettes vierges format\x82" "es haute-densit\x82 et mettez l'\x82tiquette\n"
             "DISQUE1 - DISQUE%d\n",
    /*  6 */ "\nIns\x82rez le disque %d dans le lecteur %s.\n",
    /*  7 */ "Oter le masque et supprimer tous les fichiers existants depuis %s:\n",
    /*  8 */ "Copie des fichiers du disque %d.\n",
    /*  9 */ "\nerreur de cr\x82" "ation du fichier de s\x82quence\n",
    /* 10 */ "\nCopie de disque termin\x82" "e %d.\n",
    /* 11 */ "\nCopie du fichier %s",
    /* 12 */ "ETIQUETTE %c: %s >nul",
    /* 13 */ "\nImpossible de d\x82signer le disque %s.\n",
    /* 14 */ "\nDroits insuffisants pour ouvrir %s",
    /* 15 */ "\nIndicateurs de fichiers disponibles insuffisants",
    /* 16 */ "\n%s introuvable",
    /* 17 */ "\nM\x82moire insuffisante.",
    /* 18 */ "\nErreur d'\x82" "criture de %s",
    /* 19 */ "\nEspace disque insuffisant.",
    /* 20 */ "\nErreur de lecture %s",
    /* 21 */ "\nLanguage/Langue/Sprache/Idioma - English  - (E)\n"
             "                                 Fran\x87" "ais - (F)\n"
             "                                 Deutsch  - (D)\n"
             "                                 Espa\xa4ol  - (S)?",
    /* 22 */ "\nErreur de copie des fichiers sur le disque %d.",
    /* 23 */ "~~~\n\n"
             "WARNING: Disk labeling not available, it is not required.\n",
    /* 24 */ "\\DISKS\\FRA\\",
};

// O at position 0 makes check_key return 1 and N makes it return 0; a Y matches neither, so the
// question is shown again.
key_table fra_keys = {'O', 'N', 'E', 'F', 'D', 'S'};

}  // namespace flopgen
