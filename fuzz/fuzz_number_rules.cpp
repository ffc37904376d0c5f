// The rules for reading numbers out of fields, against the C library's strtod in the C locale:
// a text is numeric exactly when, blanks around it aside, it is a plain decimal number that
// strtod reads to its end, and its value is strtod's. A number too large for a double is numeric
// by its shape and beyond every range: infinity with its sign (strtod's HUGE_VAL); one too small
// for a double is numeric, and its value is 0 (or the tiny value strtod gives when it still fits
// as a denormal).

#include "app/field_text.h"
#include "app/number_text.h"
#include "fuzz_check.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace {

struct Expected {
    bool numeric = false;
    double value = 0;
    bool underflow = false;
};

Expected byStrtod(const std::string& text)
{
    // Blanks are spaces and tabs; strtod would skip other white space too, so that is left to
    // the character check below.
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t");
    const std::string core = text.substr(first, last - first + 1);
    // Only what a plain decimal number is made of: no hex, "inf", "nan", or white space inside.
    if (core.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return {};
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(core.c_str(), &end);
    if (end != core.c_str() + core.size())
        return {};
    Expected e;
    e.numeric = true;
    e.value = v; // on overflow HUGE_VAL, which is infinity
    e.underflow = errno == ERANGE && std::fabs(v) <= 1;
    return e;
}

void checkText(const std::string& text)
{
    const Expected expected = byStrtod(text);
    const std::optional<double> got = numtext::parseNumber(text);
    FUZZ_CHECK(got.has_value() == expected.numeric, "\"%s\": numeric %d, strtod says %d",
               text.c_str(), int(got.has_value()), int(expected.numeric));
    if (!got)
        return;
    const double v = *got;
    if (expected.underflow)
        FUZZ_CHECK(v == expected.value || v == 0, "\"%s\": %.17g, strtod gives %.17g", text.c_str(),
                   v, expected.value);
    else
        FUZZ_CHECK(v == expected.value, "\"%s\": %.17g, strtod gives %.17g", text.c_str(), v,
                   expected.value);

    const double floor = numtext::integerPart(v);
    FUZZ_CHECK(floor == std::floor(v), "integer part of %.17g is %.17g", v, floor);

    const double r = numtext::roundHalfEven(v);
    FUZZ_CHECK(r == std::nearbyint(v), "%.17g rounds to %.17g, not %.17g", v, r,
               std::nearbyint(v)); // the default rounding mode is to nearest, ties to even

    for (const double whole : {floor, r}) {
        const std::optional<std::uint8_t> b = numtext::toByte(whole);
        const bool fits = whole >= 0 && whole <= 255;
        FUZZ_CHECK(b.has_value() == fits, "%.17g as a byte: %d", whole, int(b.has_value()));
        if (b)
            FUZZ_CHECK(*b == whole, "%.17g as the byte %d", whole, int(*b));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setlocale(LC_ALL, "C");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkText(text);
    // The way a field's text reaches the rules: through a QString and back to UTF-8.
    const QString field = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const std::string viaField = field.toStdString();
    checkText(viaField);
    const std::optional<double> a = numberIn(field);
    const std::optional<double> b = numtext::parseNumber(viaField);
    FUZZ_CHECK(a.has_value() == b.has_value() && (!a || *a == *b), "numberIn differs for \"%s\"",
               viaField.c_str());
    return 0;
}
