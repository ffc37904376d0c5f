/*
 * Reads alarm rules from text and applies them to a stream of requests. parseAlarmRule() takes a
 * rule apart with Reader, trying the keywords in turn, and refuses text left over. AlarmBook keeps
 * one state for each pair of rule and station it has met; add() updates the states of the rules
 * that cover the station and returns an event only where an alarm goes up or clears. The book has
 * no clock: time comes with each request, so nothing changes between requests. A request without a
 * humidity counts as a failure for silent and failures rules, and leaves band and drift alarms as
 * they are.
 */
#include "alarm_rules.h"

#include "feed_texts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

namespace feed {

namespace {

constexpr std::int64_t kLongestMs = 7LL * 24 * 3600 * 1000;

// Only the first occurrence is replaced, and a text without the mark comes back unchanged.
std::string replaced(std::string text, const char* mark, const std::string& value)
{
    const std::size_t at = text.find(mark);
    if (at != std::string::npos)
        text.replace(at, std::char_traits<char>::length(mark), value);
    return text;
}

// A number as the journal shows it: no trailing zeros (30, 2.5).
std::string numberText(double v)
{
    std::ostringstream out;
    // Keeps the decimal point, and no grouping of thousands, whatever the program's global locale
    // is.
    out.imbue(std::locale::classic());
    // Ten significant digits hide binary rounding: a share of 7 % is stored as 0.07, and times 100
    // that is 7.000000000000001, shown as 7.
    out.precision(10);
    out << v;
    return out.str();
}

// Reads the rule's text from left to right; blanks between the parts are allowed.
class Reader {
public:
    explicit Reader(const std::string& text) : m_text(text) {}

    void blanks()
    {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
    }
    bool done()
    {
        blanks();
        return m_at == m_text.size();
    }
    // The word (ASCII letters) next, compared without case.
    bool word(const char* w)
    {
        blanks();
        // A separate index, so that a word that fails halfway leaves the position for the next
        // alternative. Only the text is lowered: `w` has to be given in lower case.
        std::size_t i = m_at;
        for (const char* c = w; *c; ++c, ++i)
            if (i >= m_text.size() || std::tolower(static_cast<unsigned char>(m_text[i])) != *c)
                return false;
        // A letter straight after means a longer word, so "round" does not match the start of
        // "rounds". A digit may follow: "for10s" is read as "for" and "10s".
        if (i < m_text.size() && std::isalpha(static_cast<unsigned char>(m_text[i])))
            return false;
        m_at = i;
        return true;
    }
    bool symbol(char c)
    {
        blanks();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    std::optional<double> number()
    {
        blanks();
        // Takes digits and points only, so a sign or an exponent is never part of a number: "-5"
        // gives none, and "1e3" stops after the 1.
        std::size_t end = m_at;
        while (end < m_text.size() &&
               (std::isdigit(static_cast<unsigned char>(m_text[end])) || m_text[end] == '.'))
            ++end;
        if (end == m_at)
            return std::nullopt;
        double v = 0;
        const auto [ptr, ec] = std::from_chars(m_text.data() + m_at, m_text.data() + end, v);
        // The whole run has to be used up: in "1.2.3" the conversion stops after 1.2, and the
        // number is refused.
        if (ec != std::errc() || ptr != m_text.data() + end || !std::isfinite(v))
            return std::nullopt;
        m_at = end;
        return v;
    }
    // 30s, 5m, 1.5h; a bare number is seconds.
    std::optional<std::int64_t> duration()
    {
        const std::optional<double> n = number();
        if (!n)
            return std::nullopt;
        double unit = 1000;
        // The unit has to touch the number. "5 m" is read as 5 seconds, and the "m" left behind
        // then makes the rule fail as trailing text.
        if (m_at < m_text.size() && std::isalpha(static_cast<unsigned char>(m_text[m_at]))) {
            const char c = char(std::tolower(static_cast<unsigned char>(m_text[m_at])));
            if (c != 's' && c != 'm' && c != 'h')
                return std::nullopt;
            {
                // 5m gives 300,000 ms and 1.5h gives 5,400,000. Another letter after the unit, as
                // in "5min", is refused below.
                unit = c == 's' ? 1000 : c == 'm' ? 60'000 : 3'600'000;
                ++m_at;
                if (m_at < m_text.size() && std::isalpha(static_cast<unsigned char>(m_text[m_at])))
                    return std::nullopt;
            }
        }
        const double ms = *n * unit;
        // Seven days is the longest allowed: 168h passes, 169h does not.
        if (ms < 0 || ms > double(kLongestMs))
            return std::nullopt;
        return std::int64_t(std::llround(ms));
    }
    // A station list and its colon, when the rule starts with one.
    std::optional<std::vector<int>> stations(bool& bad)
    {
        bad = false;
        const std::size_t colon = m_text.find(':');
        // No colon means no list: the empty result stands for every station in covers(), and the
        // position stays at the start. A malformed list returns nothing and sets `bad`.
        if (colon == std::string::npos)
            return std::vector<int>{};
        std::vector<int> list;
        std::string part;
        std::istringstream parts(m_text.substr(0, colon));
        // An empty part between commas ("1,,2") fails the digit test below, while a comma at the
        // end yields no further part, so "1,2," reads as 1 and 2.
        while (std::getline(parts, part, ',')) {
            const auto trim = [](std::string s) {
                const auto a = s.find_first_not_of(" \t");
                const auto b = s.find_last_not_of(" \t");
                return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
            };
            part = trim(part);
            const std::size_t dash = part.find('-');
            const auto station = [](const std::string& digits, int& out) {
                // Three digits at most, checked before std::stoi, so that it cannot throw on an
                // overflow or on text that is no number.
                if (digits.empty() || digits.size() > 3 ||
                    digits.find_first_not_of("0123456789") != std::string::npos)
                    return false;
                out = std::stoi(digits);
                return out >= 1 && out <= 247;
            };
            // Without a dash the part is one station. With one, both ends have to be valid and in
            // order: "3 - 5" passes, "5-3" does not, and "1-2-3" fails because its second end is
            // "2-3".
            int first = 0;
            int last = 0;
            if (dash == std::string::npos
                    ? !station(part, first)
                    : !station(trim(part.substr(0, dash)), first) ||
                          !station(trim(part.substr(dash + 1)), last) || last < first) {
                bad = true;
                return std::nullopt;
            }
            if (dash == std::string::npos)
                last = first;
            // Overlapping parts add a station once: "1-3,2" gives 1, 2, 3.
            for (int s = first; s <= last; ++s)
                if (std::find(list.begin(), list.end(), s) == list.end())
                    list.push_back(s);
        }
        if (list.empty()) {
            bad = true;
            return std::nullopt;
        }
        m_at = colon + 1;
        return list;
    }

private:
    // A reference, not a copy: the text has to outlive the reader and stay unchanged.
    // parseAlarmRule() passes rule.source, which it does not touch again while reading.
    const std::string& m_text;
    std::size_t m_at = 0;
};

std::optional<AlarmRule> fail(std::string& error, const char* why)
{
    error = why;
    return std::nullopt;
}

} // namespace

bool AlarmRule::covers(int station) const
{
    return stations.empty() ||
           std::find(stations.begin(), stations.end(), station) != stations.end();
}

std::optional<AlarmRule> parseAlarmRule(const std::string& text, std::string& error)
{
    AlarmRule rule;
    // The carriage return is trimmed as well, so lines from a file with CRLF endings parse the
    // same.
    const auto a = text.find_first_not_of(" \t\r\n");
    const auto b = text.find_last_not_of(" \t\r\n");
    rule.source = a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
    if (rule.source.empty())
        return fail(error, texts::kRuleEmpty);
    Reader in(rule.source);
    bool badList = false;
    const std::optional<std::vector<int>> stations = in.stations(badList);
    if (!stations)
        return fail(error, texts::kRuleStations);
    rule.stations = *stations;

    if (in.word("humidity")) {
        rule.kind = AlarmKind::Band;
        // <LOW, >HIGH, or both joined by |, in either order.
        for (int part = 0; part < 2; ++part) {
            // The second bound is read only after a '|'. Without one the loop ends, and what
            // follows is left to "for" or to the check for trailing text.
            if (part == 1 && !in.symbol('|'))
                break;
            const bool below = in.symbol('<');
            if (!below && !in.symbol('>'))
                return fail(error, texts::kRuleBand);
            const std::optional<double> v = in.number();
            // The last condition refuses the same side given twice, as in "<30 | <40", instead of
            // letting the second value replace the first.
            if (!v || *v > 100 || (below ? rule.below : rule.above))
                return fail(error, texts::kRuleBand);
            (below ? rule.below : rule.above) = *v;
        }
        // With the low bound at or above the high one no band is left between them: "<70 | >30"
        // would hold at every reading.
        if (rule.below && rule.above && *rule.below >= *rule.above)
            return fail(error, texts::kRuleBand);
        if (in.word("for")) {
            const std::optional<std::int64_t> ms = in.duration();
            if (!ms)
                return fail(error, texts::kRuleDuration);
            rule.forMs = *ms;
        }
    } else if (in.word("silent")) {
        rule.kind = AlarmKind::Silent;
        const std::optional<double> n = in.number();
        // number() also reads fractions, so "silent 2.5" has to be refused here, before the
        // conversion to int would cut it to 2.
        if (!n || *n != std::floor(*n) || *n < 1 || *n > 100'000)
            return fail(error, texts::kRuleRounds);
        rule.rounds = int(*n);
        // The unit is optional and its result is ignored: "silent 3" and "silent 3 rounds" are the
        // same rule.
        in.word("rounds") || in.word("round");
    } else if (in.word("failures")) {
        rule.kind = AlarmKind::Failures;
        if (!in.symbol('>'))
            return fail(error, texts::kRuleShare);
        const std::optional<double> n = in.number();
        if (!n || *n > 100 || !in.symbol('%'))
            return fail(error, texts::kRuleShare);
        // Kept as a fraction, so "> 20%" becomes 0.2; describe() multiplies it back.
        rule.share = *n / 100;
        // "per minute" may be left out and changes nothing, as the window is fixed; "per" without
        // "minute" is refused.
        if (in.word("per") && !in.word("minute"))
            return fail(error, texts::kRuleTrailing);
    } else if (in.word("drift")) {
        rule.kind = AlarmKind::Drift;
        // Without the '>' no number is read at all, and the rule is refused by the same test as a
        // missing or zero rate.
        const std::optional<double> n = in.symbol('>') ? in.number() : std::nullopt;
        if (!n || *n <= 0)
            return fail(error, texts::kRuleRate);
        rule.perHour = *n;
        if (!(in.symbol('/') ? in.word("h") : in.word("per") && in.word("hour")))
            return fail(error, texts::kRuleRate);
        // Ten minutes, unless "over" gives another span of at least one second.
        rule.overMs = 10 * 60'000;
        if (in.word("over")) {
            const std::optional<std::int64_t> ms = in.duration();
            if (!ms || *ms < 1000)
                return fail(error, texts::kRuleDuration);
            rule.overMs = *ms;
        }
    } else {
        return fail(error, texts::kRuleUnknown);
    }
    if (!in.done())
        return fail(error, texts::kRuleTrailing);
    error.clear();
    return rule;
}

std::optional<std::vector<AlarmRule>> parseAlarmFile(const std::string& text, std::string& error)
{
    std::vector<AlarmRule> rules;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // The first bad line refuses the whole file, and the rules read before it are dropped. A file
    // with only blanks and comments is valid and gives an empty list.
    while (std::getline(lines, line)) {
        // Skipped lines are counted too, so that the number in the error is the one an editor
        // shows.
        ++number;
        const auto a = line.find_first_not_of(" \t\r");
        if (a == std::string::npos || line[a] == '#')
            continue;
        std::string why;
        std::optional<AlarmRule> rule = parseAlarmRule(line, why);
        if (!rule) {
            // The number goes in first and cannot contain a mark; the reason goes in last, so
            // nothing in it is replaced.
            error =
                replaced(replaced(texts::kRuleFileLine, "%1", std::to_string(number)), "%2", why);
            return std::nullopt;
        }
        rules.push_back(std::move(*rule));
    }
    error.clear();
    return rules;
}

std::string describe(const AlarmRule& r)
{
    switch (r.kind) {
    case AlarmKind::Band: {
        std::string text;
        if (r.below)
            text = replaced(texts::kBandBelow, "%1", numberText(*r.below));
        if (r.above) {
            // The subject is cut off by its length in bytes, so kBandAbove has to begin with it.
            // The first part loses its %RH because the second brings the unit.
            const std::string above = replaced(texts::kBandAbove, "%1", numberText(*r.above));
            // 湿度低于 30 或高于 70 %RH: the second part without its own subject.
            text = text.empty() ? above
                                : replaced(text, " %RH", "") + " " + texts::kBandOr +
                                      above.substr(std::string("湿度").size());
        }
        if (r.forMs > 0)
            text += " " + replaced(texts::kBandFor, "%1", numberText(double(r.forMs) / 1000));
        return text;
    }
    case AlarmKind::Silent:
        return replaced(texts::kSilentRounds, "%1", std::to_string(r.rounds));
    case AlarmKind::Failures:
        return replaced(texts::kFailureShare, "%1", numberText(r.share * 100));
    case AlarmKind::Drift:
        return replaced(replaced(texts::kDriftRate, "%1", numberText(r.perHour)), "%2",
                        numberText(double(r.overMs) / 1000));
    }
    return r.source;
}

const std::string& alarmName(const AlarmRule& rule)
{
    return rule.source;
}

AlarmBook::AlarmBook(std::vector<AlarmRule> rules) : m_rules(std::move(rules)) {}

AlarmBook::State& AlarmBook::state(std::size_t rule, int station)
{
    // A pair that was not met before gets its state here. add() uses the reference only within one
    // turn of its loop, before another call can add a state.
    for (State& s : m_states)
        if (s.rule == rule && s.station == station)
            return s;
    State s;
    s.rule = rule;
    s.station = station;
    m_states.push_back(s);
    return m_states.back();
}

bool AlarmBook::active(std::size_t rule, int station) const
{
    // Searches without creating, unlike state(), so a pair that had no request yet is simply not
    // active.
    for (const State& s : m_states)
        if (s.rule == rule && s.station == station)
            return s.up;
    return false;
}

std::vector<std::string> AlarmBook::activeTexts(int station) const
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < m_rules.size(); ++i)
        if (active(i, station))
            out.push_back(describe(m_rules[i]));
    return out;
}

// Whether the rule's condition holds now; a request that tells nothing about it (a band without
// a reading) leaves the alarm as it is.
bool AlarmBook::holds(State& s, const AlarmRule& r, std::int64_t timeMs,
                      const std::optional<double>& humidity)
{
    // Some kinds change the state on every call, counting a round or storing a sample, so this has
    // to run exactly once for each request and rule.
    switch (r.kind) {
    case AlarmKind::Band: {
        // `since` is kept as well, so time without readings counts: outside at 0 s and again at 60
        // s, with failures between, raises a "for 60s" rule.
        if (!humidity)
            return s.up;
        const bool outside = (r.below && *humidity < *r.below) || (r.above && *humidity > *r.above);
        // A reading equal to a bound is inside. One reading inside clears the alarm and makes the
        // waiting time start over.
        if (!outside) {
            s.since.reset();
            return false;
        }
        if (!s.since)
            s.since = timeMs;
        return timeMs - *s.since >= r.forMs;
    }
    case AlarmKind::Silent:
        // Only misses in a row count: with 3 rounds the third raises the alarm, and any reading
        // sets the count back to 0.
        s.silentRounds = humidity ? 0 : s.silentRounds + 1;
        return s.silentRounds >= r.rounds;
    case AlarmKind::Failures: {
        s.requests.emplace_back(timeMs, !humidity);
        // A request exactly as old as the window is already out. The one just added stays, so the
        // share below never divides an empty list.
        while (!s.requests.empty() && (s.requests.front().first <= timeMs - kFailureWindowMs ||
                                       s.requests.size() > kMostSamples))
            s.requests.pop_front();
        const auto failed = std::count_if(s.requests.begin(), s.requests.end(),
                                          [](const auto& q) { return q.second; });
        // Strictly more than the share: at 20% of ten requests, two failures do not raise it and
        // three do. No minimum number is asked for, so a single failed request is a share of 1.
        return double(failed) > r.share * double(s.requests.size());
    }
    case AlarmKind::Drift: {
        if (!humidity)
            return s.up;
        s.readings.emplace_back(timeMs, *humidity);
        // The reading just added is kept whatever happens, so front() below is valid. After a gap
        // longer than the span it is the only one left, the span is 0, and the alarm stays as it
        // was.
        while (s.readings.size() > 1 &&
               (s.readings.front().first < timeMs - r.overMs || s.readings.size() > kMostSamples))
            s.readings.pop_front();
        const std::int64_t span = timeMs - s.readings.front().first;
        // A rate taken over a moment is noise: half the span at least.
        if (span * 2 < r.overMs)
            return s.up;
        // From the oldest reading in the span to this one: a chamber that moved shows as soon
        // as the span is half full, and clears once the move has left the span.
        const double rate = std::abs(*humidity - s.readings.front().second) * 3'600'000.0 /
                            double(std::max<std::int64_t>(span, 1));
        // The move counts in either direction. From 40 to 42 in five minutes is 2 * 3,600,000 /
        // 300,000 = 24 per hour, which raises a "> 10/h" rule.
        return rate > r.perHour;
    }
    }
    return false;
}

// Expects one call for each request of a station, with times that do not go back, since old
// samples are dropped from the front of the lists only.
std::vector<AlarmEvent> AlarmBook::add(int station, std::int64_t timeMs,
                                       std::optional<double> humidity)
{
    std::vector<AlarmEvent> events;
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        const AlarmRule& r = m_rules[i];
        if (!r.covers(station))
            continue;
        State& s = state(i, station);
        const bool now = holds(s, r, timeMs, humidity);
        // Compared with the stored state before that is replaced, so an alarm that stays up gives
        // one event and not one per request.
        if (now != s.up) {
            s.up = now;
            events.push_back(AlarmEvent{i, station, now, timeMs, describe(r)});
        }
    }
    return events;
}

} // namespace feed
