// Spanish texts, in code page 437. Messages 21 and 23 are never printed from
// this table; they keep the numbering.
#include "dialogue/catalogue.h"

namespace flopgen {

// Supplies the Spanish texts and answer letters that msgs and keys point to once this language is
// chosen. Entries are found by position, so a text added or dropped here shifts every later number
// unless the other tables change alike. The conversions must keep their kind and order: message 5
// takes the disk count twice, message 6 an integer and then a string. "\xa8" stands apart from
// "Desea" because D is a hex digit and would join the escape; "\xa1os" needs no split, as o is not
// one.
message_table esp_msgs = {
    /*  0 */ "\n\xa8" "Desea continuar? (S/N): ",
    /*  1 */ "\n\nUso:  FLOPGEN <drive>\n",
    /*  2 */ "        unidad => letra que corresponde a la unidad de disquetes en la que\n",
    /*  3 */ "                  desea crear diaquetes (A o B).\n",
    /*  4 */ "\n%s no representa una unidad local\n",
    /*  5 */ "\n\nTenga preparados %d disquetes de alta densidad formateados y vac\xa1os y etiqu\x82telos como\n"
             "DISCO1 - DISCO%d\n",
    /*  6 */ "\nInserte el disco %d en la unidad %s.\n",
    /*  7 */ "\nDesocultando y borrando los archivos existentes en %s:",
    /*  8 */ "\nCopiando archivos para el disco %d.",
    /*  9 */ "\nerror al crear el archivo de secuencia \n",
    /* 10 */ "\nFinal de la copia del disco %d.\n",
    /* 11 */ "\nCopiando archivo %s",
    /* 12 */ "LABEL %c: %s >nul",
    /* 13 */ "\nNo se puede etiquetar el disco %s.\n",
    /* 14 */ "\nDerechos insuficientes para abrir %s",
    /* 15 */ "\nIdentificador de archivo insuficiente",
    /* 16 */ "\nNo se encuentra %s",
    /* 17 */ "\nMemoria insuficiente.",
    /* 18 */ "\nError al escribir en %s",
    /* 19 */ "\nEspacio de disco insuficiente.",
    /* 20 */ "\nError al leer %s",
    /* 21 */ "\nLanguage/Langue/Sprache/Idioma - English  - (E)\n"
             "                                 Fran\x87" "ais - (F)\n"
             "                                 Deutsch  - (D)\n"
             "                                 Espa\xa4ol  - (S)?",
    /* 22 */ "\nError al copiar los archivos al disco %d.",
    /* 23 */ "\n\nADVERTENCIA: el etiquetado de discos no est\xa0 disponible, no es necesario.\n",
    /* 24 */ "\\DISKS\\ESP\\",
};

// S appears twice without conflict: check_key reads only positions 0 and 1, where it means yes,
// and the language menu compares with eng_keys.
key_table esp_keys = {'S', 'N', 'E', 'F', 'D', 'S'};

}  // namespace flopgen
