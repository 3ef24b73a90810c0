// Splitting a firewall command line into arguments.
#ifndef ZUV_PER_RULE_COMMAND_LINE_H
#define ZUV_PER_RULE_COMMAND_LINE_H

namespace zuv {

// Splits text in place at every space: each space ends one argument, so two
// spaces in a row give an empty argument and a trailing space a final empty
// one. Stores at most maxArgs pointers into args and returns how many it
// stored, or -1 when text holds more than maxArgs arguments.
int splitCommandLine(char* text, char** args, int maxArgs);

}  // namespace zuv

#endif
