// SPDX-License-Identifier: MIT
// Fuzzes what the first argument decides. Input: the argument, then
// optionally a NUL and the current directory the names are derived from.
// Every decision is checked against an oracle written from the rules, not
// from the code: the corner list's substrings enumerated, the identities
// listed, the derived names tied to the identity and to each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "runmode.h"

namespace {

const std::string kCornerList = "01 02 03 04";

std::set<std::string> substringsOf(const std::string& s) {
    std::set<std::string> out;
    for (std::size_t i = 0; i < s.size(); ++i)
        for (std::size_t n = 1; i + n <= s.size(); ++n) out.insert(s.substr(i, n));
    return out;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::set<std::string> cornerArgs = substringsOf(kCornerList);
    static const std::set<std::string> switchSubstrings = substringsOf("SWX SW1 SW2 SW3 SW4");

    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string arg = input.substr(0, nul);  // a command-line argument holds no NUL
    const std::string curDir = nul == std::string::npos ? "/" : input.substr(nul + 1);

    using zemlok::Corner;
    const bool corner = zemlok::isCornerMode(arg);
    check(corner == (cornerArgs.count(arg) == 1));

    const Corner c = zemlok::cornerOf(arg);
    const char* exact[] = {"01", "02", "03", "04"};
    const Corner corners[] = {Corner::TopLeft, Corner::TopRight, Corner::BottomLeft, Corner::BottomRight};
    Corner expected = Corner::None;
    for (int i = 0; i < 4; ++i)
        if (arg == exact[i]) expected = corners[i];
    check(c == expected);
    check(c == Corner::None || corner);

    const std::string id = zemlok::companionIdentity(arg);
    const bool isId = arg == "SWX" || arg == "SW1" || arg == "SW2" || arg == "SW3" || arg == "SW4";
    check(id == (isId ? arg : std::string()));
    check(!(isId && corner));

    const zemlok::Names n = zemlok::deriveNames(arg, curDir);
    check(n.verDate == "21.03.14");
    check(n.curDir == curDir);
    const bool trailing = !curDir.empty() && curDir.back() == '/';
    check(n.workDir == (trailing ? curDir.substr(0, curDir.size() - 1) : curDir));
    check(n.title() == n.progName + " 1.0 / 21.03.14");
    check(n.closeSignal() == n.progName + ".Eop");
    if (switchSubstrings.count(arg) == 0) {
        check(n.progName == "ZemLok");
    } else if (arg.size() >= 3 && arg[2] == 'X') {
        check(n.progName == "RevEvU");
    } else {
        check(n.progName == (arg.size() >= 3 ? "DerIr" + arg.substr(2, 1) : "DerIr"));
    }
    // An identity heeds the signal named after it: "SWX" -> "RevEvU.Eop".
    if (isId) check(n.closeSignal() == (arg == "SWX" ? "RevEvU.Eop" : "DerIr" + arg.substr(2) + ".Eop"));
    return 0;
}
