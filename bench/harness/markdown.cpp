/*
 * Turns figures into short texts and lays out rows of cells as a Markdown table. Header and body
 * rows go through the same line() helper, with the alignment row between them.
 */
#include "markdown.h"

#include <algorithm>
#include <cstdio>

namespace bench {
namespace {

std::string line(const std::vector<std::string>& cells) {
    std::string text = "|";
    for (const auto& cell : cells) {
        text += " " + cell + " |";
    }
    return text + "\n";
}

}  // namespace

std::string MarkdownTable::render() const {
    std::string text = line(header_);
    text += "|";
    for (size_t i = 0; i < header_.size(); ++i) {
        // The first column keeps the default alignment for labels; the others are aligned right
        // for figures.
        text += i == 0 ? "---|" : "--:|";
    }
    text += "\n";
    for (const auto& cells : rows_) {
        text += line(cells);
    }
    return text;
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string millis(double seconds) {
    double ms = seconds * 1e3;
    // 0.00512 s becomes "5.12 ms" and 0.0123 s becomes "12.3 ms".
    return fixed(ms, ms < 10 ? 2 : 1) + " ms";
}

std::string micros(double seconds) {
    double us = seconds * 1e6;
    // 0.0000421 s becomes "42.1 µs" and 0.00025 s becomes "250 µs".
    return fixed(us, us < 100 ? 1 : 0) + " µs";
}

std::string times(double ratio) { return fixed(ratio, 3) + "×"; }

std::string spread(const std::vector<double>& ratios) {
    // For an empty list minmax_element returns end iterators, which must not be dereferenced.
    if (ratios.empty()) {
        return "–";
    }
    auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    return fixed(*low, 3) + "–" + fixed(*high, 3);
}

std::string meets(double ratio, double limit) { return ratio <= limit ? "yes" : "**no**"; }

std::string meetsAtLeast(double ratio, double least) {
    // The shortfall is relative to the goal: 0.9 against 1.2 gives 0.3 / 1.2, so "25 % short". The
    // goal must not be zero.
    return ratio >= least ? "yes" : "**no**, " + fixed((least - ratio) / least * 100, 0) + " % short";
}

std::string meetsAtMost(double ratio, double limit) {
    return ratio <= limit ? "yes" : "**no**, " + fixed((ratio - limit) / limit * 100, 0) + " % over";
}

}  // namespace bench
