#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace Corvane::Cri {

class Request;

// Reads a request against a pattern of blank-separated words in the manner
// of scanf: "CRISTART %d PROG %d WAIT %d CRIEND". A plain word must equal
// the request's word; "%d" takes a whole decimal integer, "%f" a whole
// finite number, "%s" a word of at most Request::MAX_WORD characters. The
// reading stops at the first word that does not fit; the result is the
// number of items converted until then (the request id included), so a
// caller tells a complete request from its item count. A malformed number
// ("12x", "1e99") converts nothing and ends the reading there.
class RequestPattern {
public:
    using Target = std::variant<int*, float*, std::string*>;

    // Fills the targets in order, one per conversion of the pattern; the
    // targets of conversions not reached keep their values. A pattern with
    // more conversions than targets stops at the first one without a target.
    static int Read(Request const& request, std::string_view pattern, std::initializer_list<Target> targets);
};

} // namespace Corvane::Cri
