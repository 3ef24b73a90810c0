// The descriptors between the caller and one child.
#ifndef ZUV_PLATFORM_CHILD_PIPES_H
#define ZUV_PLATFORM_CHILD_PIPES_H

namespace zuv {

// A close-on-exec pipe whose two ends are both above the standard
// descriptors, so that wiring them to 0, 1 and 2 in the child never clobbers
// one end with the other. Returns false (errno set) on failure.
bool openPipe(int fds[2]);

// The child's ends, to become its descriptors 0, 1 and 2 (out and err may be
// the same descriptor). All close-on-exec and above 2.
struct ChildFds {
    int in;
    int out;
    int err;
    int kept = -1;  // at 3 or above, or -1: a descriptor the child keeps open
};

// The caller's ends of the child's standard streams.
enum class Stream { Input, Output, Errors };

// Owns every descriptor of one launch; whatever is still open when it goes
// is closed. One thread serves all the caller's ends: the input end is
// non-blocking, since a write may find less room than it brings; the output
// ends block, since they are read only once poll has found them ready, until
// stopBlocking() is called.
class ChildPipes {
public:
    ChildPipes() = default;
    ~ChildPipes();
    ChildPipes(const ChildPipes&) = delete;
    ChildPipes& operator=(const ChildPipes&) = delete;

    // withInput: a pipe to the child's stdin, else /dev/null. separateErrors:
    // stderr gets a pipe of its own, else it shares stdout's. On failure
    // returns false with errno set and the step that failed in *step.
    bool open(bool withInput, bool separateErrors, const char** step);

    ChildFds childEnds() const { return {childIn_, childOut_, childErr_}; }
    // Once the child has its copies: from then on end-of-file on an output
    // means every writer is gone.
    void closeChildEnds();

    // The caller's end of a stream, or -1 when there is none (any more).
    int fd(Stream stream) const;
    void close(Stream stream);
    // For reading without asking poll first. False (errno set) on failure.
    bool stopBlocking(Stream stream);

private:
    int& slot(Stream stream);

    int childIn_ = -1;
    int childOut_ = -1;
    int childErr_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
};

}  // namespace zuv

#endif
