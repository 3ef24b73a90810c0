// Markdown pieces for the results page.
#ifndef ZUV_BENCH_MARKDOWN_H
#define ZUV_BENCH_MARKDOWN_H

#include <string>
#include <vector>

namespace bench {

class MarkdownTable {
public:
    explicit MarkdownTable(std::vector<std::string> header) : header_(std::move(header)) {}
    void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    std::string render() const;

private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

// A number with a fixed count of decimals.
std::string fixed(double value, int decimals);
// Seconds shown in milliseconds, and in microseconds.
std::string millis(double seconds);
std::string micros(double seconds);
// "1.03×"
std::string times(double ratio);
// "0.98–1.05": the smallest and largest of the values.
std::string spread(const std::vector<double>& ratios);
// "yes" / "**no**" against a goal of at most limit.
std::string meets(double ratio, double limit);
// "yes", or "**no**, N % short" against a goal of at least least.
std::string meetsAtLeast(double ratio, double least);
// "yes", or "**no**, N % over" against a goal of at most limit.
std::string meetsAtMost(double ratio, double limit);

}  // namespace bench

#endif
