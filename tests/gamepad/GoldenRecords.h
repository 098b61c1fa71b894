#pragma once

// Game-pad module records written out by hand, 260 bytes each, as the phone stores them.

// "Racer" on a 1080 x 2340 still: joystick on at (270, 1755), radius 40, first move 30, keys
// E S F D; Fn_0 is Q at (540, 1170); Fn_1 is W without a point, disabled; Fn_2 to Fn_9 are empty.
inline const char kRacer[] = "58 0a df 1a 10 01 00 00" // magic, header value 272
                             "00 00 80 3e 00 00 40 3f" // centre 0.25, 0.75
                             "01 00 28 00 1e 00" // wheel on, radius 40, first move 30
                             "45 00 53 00 46 00 44 00" // Up E, Left S, Right F, Down D
                             "00 00"
                             // Fn_0: 0.5, 0.5, enabled, Q
                             "00 00 00 3f 00 00 00 3f 01 00 00 00 51 00 00 00"
                             // Fn_1: -1/1080, -1/2340, disabled, W
                             "d6 b9 72 ba 01 0e e0 b9 00 00 00 00 57 00 00 00"
                             // Fn_2 to Fn_9: -1/1080, -1/2340, enabled, no key
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             // name "Racer", zero to the end of its 32 bytes
                             "52 61 63 65 72 00 00 00 00 00 00 00 00 00 00 00"
                             "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                             // reserved
                             "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                             "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// "Duel", as another phone might hold it: joystick off and no centre, radius 100, no first-move
// delay, keys W A D S (stored Up, Left, Right, Down); Fn_0 is 1 at (0.1, 0.9) of the picture;
// Fn_1 to Fn_9 have no point, no key and are disabled.
inline const char kDuel[] = "58 0a df 1a 10 01 00 00"
                            "00 00 80 bf 00 00 80 bf" // no centre
                            "00 00 64 00 00 00" // wheel off, radius 100, first move 0
                            "57 00 41 00 44 00 53 00"
                            "00 00"
                            "cd cc cc 3d 66 66 66 3f 01 00 00 00 31 00 00 00"
                            "00 00 80 bf 00 00 80 bf 00 00 00 00 ff ff ff ff"
                            "00 00 80 bf 00 00 80 bf 00 00 00 00 ff ff ff ff"
                            "00 00 80 bf 00 00 80 bf 00 00 00 00 ff ff ff ff"
                            "00 00 80 bf 00 00 80 bf 00 00 00 00 ff ff ff ff"
                            "00 00 80 bf 00 00 80 bf 00 00 00 00 ff ff ff ff"
                            "00 00 80 bf 00 00 80 bf 00 00 00 00 ff ff ff ff"
                            "00 00 80 bf 00 00 80 bf 00 00 00 00 ff ff ff ff"
                            "00 00 80 bf 00 00 80 bf 00 00 00 00 ff ff ff ff"
                            "00 00 80 bf 00 00 80 bf 00 00 00 00 ff ff ff ff"
                            "44 75 65 6c 00 00 00 00 00 00 00 00 00 00 00 00"
                            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// "Fresh": a new module on a 1080 x 2340 still with its radius changed to 77: the default
// joystick (off, centre (270, 1755), first move 40, keys E S F D) and ten enabled Fn rows
// without a key or a point.
inline const char kFresh[] = "58 0a df 1a 10 01 00 00"
                             "00 00 80 3e 00 00 40 3f" // centre 0.25, 0.75
                             "00 00 4d 00 28 00" // wheel off, radius 77, first move 40
                             "45 00 53 00 46 00 44 00"
                             "00 00"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "d6 b9 72 ba 01 0e e0 b9 01 00 00 00 ff ff ff ff"
                             "46 72 65 73 68 00 00 00 00 00 00 00 00 00 00 00"
                             "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                             "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                             "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
