// One family's x_tables filter table read straight from the kernel (the
// same getsockopt calls the tools' own library makes, on a raw socket),
// reduced to the fingerprint of xtables_fingerprint.h. No process is
// started.
#ifndef ZUVKEEPER_TABLE_WATCH_XTABLES_H
#define ZUVKEEPER_TABLE_WATCH_XTABLES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zuvkeeper {

class XtablesReader {
public:
    // ipv6 picks the family's socket and calls.
    explicit XtablesReader(bool ipv6);
    ~XtablesReader();
    XtablesReader(const XtablesReader&) = delete;
    XtablesReader& operator=(const XtablesReader&) = delete;

    // The fingerprint of the table as it is now (0 while there is no
    // filter table). False with the reason when the kernel refuses the
    // read or hands out what does not walk: the watch cannot be had.
    bool read(uint64_t* fingerprint, std::string* why);

    // The table's shape alone, as the kernel's info gives it: its entries'
    // count and size, its chains' first and policy entries. Far cheaper
    // than read(), whose copy of every entry and its counters is most of
    // the watch's cost; nearly every change changes it (a rule more or
    // less, a rule of another size), though not one that rewrites a rule
    // with one of the same size.
    using Shape = std::array<unsigned, 13>;
    bool shape(Shape* out, std::string* why);

private:
    bool ipv6_;
    int fd_ = -1;
    int openErrno_ = 0;
    std::vector<unsigned char> buffer_;  // kept between reads: an idle keeper allocates nothing
};

}  // namespace zuvkeeper

#endif
