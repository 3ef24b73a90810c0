// Splitting a caller's uid list ("10001|10002") in place.
#ifndef ZUV_PER_RULE_UID_SPLITTER_H
#define ZUV_PER_RULE_UID_SPLITTER_H

namespace zuv {

// Yields the uids of a "|"-separated list one at a time, writing a NUL over
// the separator that ends each uid it yields. Empty pieces yield nothing.
// The state lives in the object, so lists on different threads never meet.
class UidListSplitter {
public:
    explicit UidListSplitter(char* list) : pending_(list) {}

    // The next uid, or null when the list is used up.
    char* next();

private:
    char* pending_;
    char* save_ = nullptr;
};

}  // namespace zuv

#endif
