/*
 * Cuts a command line into arguments in place, turning the space after each into its terminator.
 */
#include "per_rule/command_line.h"

namespace zuv {

int splitCommandLine(char* text, char** args, int maxArgs) {
    int count = 0;
    char* start = text;
    for (char* p = text;; ++p) {
        if (*p != ' ' && *p != '\0') {
            continue;
        }
        // Checked before storing, so exactly maxArgs arguments still fit.
        if (count == maxArgs) {
            return -1;
        }
        args[count++] = start;
        if (*p == '\0') {
            return count;
        }
        *p = '\0';
        start = p + 1;
    }
}

}  // namespace zuv
