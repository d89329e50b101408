/*
 * Prints the account of a run as headed lists, with the heading on the first line of each, and
 * formats the single lines that go into them.
 */
#include "tools/run_summary.h"

#include <cstdarg>

namespace rig {
namespace {

// With none null an empty list prints nothing at all, not even its heading.
void Lines(FILE* out, const char* heading, const std::vector<std::string>& lines, const char* none) {
    if (lines.empty()) {
        if (none) fprintf(out, "  %-10s %s\n", heading, none);
        return;
    }
    for (size_t i = 0; i < lines.size(); ++i)
        fprintf(out, "  %-10s %s\n", i ? "" : heading, lines[i].c_str());
}

}  // namespace

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Longer text is cut at 511 characters, and vsnprintf still ends it with a zero.
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

void RunSummary::Print(FILE* out) const {
    fprintf(out, "Summary:\n");
    Lines(out, "Machine:", machine, nullptr);
    Lines(out, "Played:", played, "nothing");
    Lines(out, "Recorded:", recorded, "nothing");
    Lines(out, "Latency:", latency, nullptr);
    Lines(out, "Dropped:", dropped, checked ? "nothing" : "not counted in this run");
    Lines(out, "Problems:", problems, "none");
}

}  // namespace rig
