// The style-sheet conversion (see utils/string.h).
#include "utils/string.h"

#include <climits>
#include <cmath>
#include <string>

namespace utils::string::css {

namespace {

// A value times 100 in single precision, truncated toward zero; out-of-range values stop at
// the int bounds instead of being undefined.
int percentOf(float value) {
    const float scaled = value * 100.0f;
    if (std::isnan(scaled))
        return 0;
    if (scaled >= 2147483648.0f)
        return INT_MAX;
    if (scaled <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(scaled);
}

// The map's value of name, blanks trimmed; a missing name reads as the empty text.
std::string argument(std::map<std::string, std::string>& arguments, const char* name) {
    return trim(arguments[name]);
}

// False for fewer than three colour pieces, which have no standard form.
bool standardRgba(const std::string& arguments, std::string& out) {
    std::vector<std::string> pieces = split(arguments, ',');
    if (pieces.size() < 3)
        return false;
    if (pieces.size() == 3)
        pieces.push_back("255");
    out = "rgba(" + trim(pieces[0]) + ", " + trim(pieces[1]) + ", " + trim(pieces[2]) + ", " +
          get_standard_alpha(trim(pieces[3])) + ")";
    return true;
}

void rewriteGradients(std::string* css, const std::string& name, bool linear) {
    size_t start;
    while ((start = css->find(name)) != std::string::npos) {
        const size_t semicolon = css->find(';', start);
        const size_t end = semicolon == std::string::npos ? css->size() : semicolon;
        const std::string declaration = css->substr(start, end - start);
        // The character after the name (normally "(") is skipped. A name directly followed
        // by ";" or the end of the text has empty arguments.
        const size_t argsStart = name.size() + 1;
        size_t argsEnd = declaration.rfind(')');
        if (argsEnd == std::string::npos)
            argsEnd = declaration.size();
        const std::string args = argsEnd > argsStart
                                     ? declaration.substr(argsStart, argsEnd - argsStart)
                                     : std::string();
        std::map<std::string, std::string> map = to_map(args);
        std::string replacement = linear ? "linear-gradient(" + get_gradient_degrees(map)
                                         : "radial-gradient(" + get_gradient_position(map);
        replacement += ", " + get_gradient_stop(array_from_map(args, "stop")) + ");";
        // The loop ends: each pass drops the name's "q" and writes none that the declaration
        // did not already hold.
        css->replace(start, (semicolon == std::string::npos ? css->size() : semicolon + 1) - start,
                     replacement);
    }
}

} // namespace

void fix(std::string* css) {
    remove_comments(css);
    change_qt_gradient(css);
    change_qt_rgba(css);
    fix_rpo_token(css);
}

void remove_comments(std::string* css) {
    size_t start = css->find("/*");
    while (start != std::string::npos) {
        const size_t close = css->find("*/", start + 2);
        css->erase(start, close == std::string::npos ? std::string::npos : close + 2 - start);
        start = css->find("/*", start);
    }
}

void change_qt_gradient(std::string* css) {
    rewriteGradients(css, "qlineargradient", true);
    rewriteGradients(css, "qradialgradient", false);
}

void change_qt_rgba(std::string* css) {
    static const std::string kOpen = "rgba(";
    size_t start = css->find(kOpen);
    while (start != std::string::npos) {
        const size_t close = css->find(')', start + kOpen.size());
        const size_t argsEnd = close == std::string::npos ? css->size() : close;
        const std::string args = css->substr(start + kOpen.size(), argsEnd - start - kOpen.size());
        std::string replacement;
        size_t next = start + kOpen.size();
        if (standardRgba(args, replacement)) {
            css->replace(start, (close == std::string::npos ? css->size() : close + 1) - start,
                         replacement);
            // On right after the new colour: resuming where the old ")" stood would skip the
            // start of the next colour after a shorter replacement.
            next = start + replacement.size();
        }
        start = css->find(kOpen, next);
    }
}

void fix_rpo_token(std::string* css) {
    replace_all(*css, "rpo: ", "rpo:");
}

std::string get_gradient_stop(std::vector<std::string> stops) {
    std::string out;
    for (const std::string& stop : stops) {
        std::vector<std::string> pieces = split(stop, ' ');
        if (pieces.size() < 2)
            continue; // no colour: nothing to draw
        const int position = percentOf(utils::string::stof(trim(pieces[0])));
        std::string colour = pieces[1];
        if (colour.find("rgb") != std::string::npos) // rgb and rgba
            for (size_t i = 2; i < pieces.size(); ++i)
                colour += pieces[i];
        out += trim(colour) + " " + std::to_string(position) + "%,";
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

std::string get_gradient_degrees(std::map<std::string, std::string> arguments) {
    const double x1 = utils::string::stoi(argument(arguments, "x1"));
    const double y1 = utils::string::stoi(argument(arguments, "y1"));
    const double x2 = utils::string::stoi(argument(arguments, "x2"));
    const double y2 = utils::string::stoi(argument(arguments, "y2"));
    // Kept: this pi, slightly low, makes the right angles come out just above their value,
    // so the truncation gives 90, 180, ... exactly.
    const double degrees = std::atan2(y2 - y1, x2 - x1) * 180 / 3.14159265 + 90;
    return std::to_string(static_cast<int>(degrees)) + "deg";
}

std::string get_gradient_position(std::map<std::string, std::string> arguments) {
    // CSS has no focal point: the position is the gradient's centre.
    const int x = percentOf(utils::string::stof(argument(arguments, "cx")));
    const int y = percentOf(utils::string::stof(argument(arguments, "cy")));
    return "farthest-corner at " + std::to_string(x) + "% " + std::to_string(y) + "% ";
}

std::string get_standard_rgba(std::string arguments) {
    std::string out;
    if (!standardRgba(arguments, out))
        out = "rgba(" + arguments + ")";
    return out;
}

std::string get_standard_alpha(std::string alpha) {
    double fraction;
    const size_t percent = alpha.find('%');
    if (percent != std::string::npos) {
        alpha.erase(percent, 1);
        fraction = utils::string::stod(alpha) / 100;
    } else {
        fraction = utils::string::stoi(alpha) / 255.0;
    }
    return to_decimal_string(fraction);
}

} // namespace utils::string::css
