/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The mark of the program's own plug-ins: an ELF note (name "Kaleidoweaver", type 0x4B57, the text
   "Kaleidoweaver <version>") that the host reads from the file without loading it. A marked plug-in found in
   the program's own folders runs inside the program; every other one runs in a helper process. The mark only
   keeps a crash of a plug-in from ending the program; it is no proof of origin. Use once per library, at file
   scope. */
#pragma once

#include <kw/Version.h>

#define KW_OWN_PLUGIN_MARK_NOTE                                                                                        \
    __asm__(".pushsection .note.kaleidoweaver,\"a\",@note\n"                                                           \
            ".balign 4\n"                                                                                              \
            ".long 14\n"                                                                                               \
            ".long 2f - 1f\n"                                                                                          \
            ".long 0x4B57\n"                                                                                           \
            ".asciz \"Kaleidoweaver\"\n"                                                                               \
            ".balign 4\n"                                                                                              \
            "1: .asciz \"Kaleidoweaver " KW_VERSION "\"\n"                                                             \
            "2: .balign 4\n"                                                                                           \
            ".popsection\n");
