#include "processmappings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

#include "descriptors.h"

namespace {

// What of a line is kept for reading: the numbers take at most 94 bytes; the path behind
// them (up to a page, or more) is never needed.
constexpr std::size_t kKeptOfLine = 128;

// Reads an unsigned number of at most maxDigits digits in the base at the front of text and
// moves text past it; false when there is none, it is longer, or it does not fit the type.
template <class Number>
bool takeNumber(std::string_view& text, int base, std::size_t maxDigits, Number& value) {
    value = 0;
    std::size_t digits = 0;
    for (; digits < text.size(); ++digits) {
        const char c = text[digits];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        if (digits == maxDigits ||
            value > (std::numeric_limits<Number>::max() - static_cast<Number>(digit)) /
                        static_cast<Number>(base))
            return false;
        value = value * static_cast<Number>(base) + static_cast<Number>(digit);
    }
    text.remove_prefix(digits);
    return digits > 0;
}

bool takeChar(std::string_view& text, char expected) {
    if (text.empty() || text.front() != expected)
        return false;
    text.remove_prefix(1);
    return true;
}

} // namespace

std::optional<MappingLine> parseMappingLine(std::string_view line) {
    MappingLine parsed;
    std::uint64_t offset = 0;
    if (!takeNumber(line, 16, 16, parsed.start) || !takeChar(line, '-') ||
        !takeNumber(line, 16, 16, parsed.end) || !takeChar(line, ' '))
        return std::nullopt;
    // The permissions: four letters (or dashes).
    if (line.size() < 5 || line.substr(0, 4).find(' ') != std::string_view::npos)
        return std::nullopt;
    line.remove_prefix(4);
    if (!takeChar(line, ' ') || !takeNumber(line, 16, 16, offset) || !takeChar(line, ' ') ||
        !takeNumber(line, 16, 8, parsed.file.major) || !takeChar(line, ':') ||
        !takeNumber(line, 16, 8, parsed.file.minor) || !takeChar(line, ' ') ||
        !takeNumber(line, 10, 20, parsed.file.inode))
        return std::nullopt;
    if (!line.empty() && line.front() != ' ')
        return std::nullopt;
    if (parsed.start >= parsed.end)
        return std::nullopt;
    return parsed;
}

// Cuts bytes, as they come, into lines and reads the front of each.
class ProcessMappings::Reader {
public:
    explicit Reader(std::vector<MappingLine>& table) : table(table) {}

    void feed(std::string_view bytes) {
        for (char c : bytes) {
            if (c == '\n')
                endLine();
            else if (line.size() < kKeptOfLine)
                line.push_back(c);
        }
    }
    void finish() {
        if (!line.empty())
            endLine();
    }

private:
    void endLine() {
        if (std::optional<MappingLine> parsed = parseMappingLine(line))
            table.push_back(*parsed);
        line.clear();
    }

    std::vector<MappingLine>& table;
    std::string line;
};

ProcessMappings ProcessMappings::fromText(std::string_view text) {
    ProcessMappings mappings;
    Reader reader(mappings.table);
    reader.feed(text);
    reader.finish();
    return mappings;
}

std::optional<ProcessMappings> ProcessMappings::readOwn() {
    Descriptor file(keptWithinReserveAndShare(openRegularFile("/proc/self/maps", O_RDONLY)));
    if (file.get() < 0)
        return std::nullopt;
    ProcessMappings mappings;
    Reader reader(mappings.table);
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), block, sizeof block);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        reader.feed(std::string_view(block, static_cast<std::size_t>(got)));
    }
    reader.finish();
    return mappings;
}

std::optional<MappedFile> ProcessMappings::fileAt(std::uintptr_t address) const {
    for (const MappingLine& line : table) {
        if (address >= line.start && address < line.end) {
            if (line.file.inode == 0)
                return std::nullopt;
            return line.file;
        }
    }
    return std::nullopt;
}
