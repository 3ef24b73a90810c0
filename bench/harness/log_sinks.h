// Where the library's log lines go while a benchmark runs.
#ifndef ZUV_BENCH_LOG_SINKS_H
#define ZUV_BENCH_LOG_SINKS_H

namespace bench {

// Every log line is dropped as soon as liblog hands it over: what is left is
// the library's own cost of building the lines.
void logToNowhere();

// While alive, log lines take liblog's ordinary host path (its standard-error
// logger, formatting included) but standard error points at /dev/null.
class LogToDevNull {
public:
    LogToDevNull();
    ~LogToDevNull();
    LogToDevNull(const LogToDevNull&) = delete;
    LogToDevNull& operator=(const LogToDevNull&) = delete;

private:
    int savedStderr_ = -1;
};

}  // namespace bench

#endif
