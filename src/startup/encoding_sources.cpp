#include "startup/encoding_sources.h"

#include <langinfo.h>
#include <tcl.h>

#include <cctype>
#include <clocale>
#include <cstdlib>

#include "common/tcl_raii.h"

namespace quillbox::startup {
namespace {

// Returns true when a codeset or locale name names UTF-8.
bool NamesUtf8(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
}

// The environment's locale name, which Tcl reads when the C library does not know the locale.
std::string LocaleOfEnvironment() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

// Returns the locale to show Tcl, or null for the environment's own. Like Tcl's own look at the
// locale, this leaves LC_CTYPE at "C".
const char* StandInLocale() {
    const bool known = std::setlocale(LC_CTYPE, "") != nullptr;
    const bool utf8 = NamesUtf8(known ? nl_langinfo(CODESET) : LocaleOfEnvironment());
    std::setlocale(LC_CTYPE, "C");
    if (!utf8) return "C";
    return known ? nullptr : "C.UTF-8";
}

}  // namespace

BuiltInEncodingLocale::BuiltInEncodingLocale() {
    const char* stand_in = StandInLocale();
    if (stand_in == nullptr) return;
    if (const char* lc_all = std::getenv("LC_ALL")) saved_lc_all_ = lc_all;
    setenv("LC_ALL", stand_in, 1);
    changed_ = true;
}

BuiltInEncodingLocale::~BuiltInEncodingLocale() {
    if (!changed_) return;
    if (saved_lc_all_) {
        setenv("LC_ALL", saved_lc_all_->c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

void UseArchiveEncodingsOnly(const std::string& tcl_library) {
    const std::string folder = tcl_library + "/encoding";
    const ObjRef folders(Tcl_NewListObj(0, nullptr));
    Tcl_ListObjAppendElement(nullptr, folders.get(), Tcl_NewStringObj(folder.c_str(), -1));
    Tcl_SetEncodingSearchPath(folders.get());
}

}  // namespace quillbox::startup
