/*
 * Builds the text of a call on the page's App object by appending each argument's JSON to one
 * growing string; an empty `args` gives "App.name()".
 */
#include "host/page/page.h"

namespace velmora {

std::string script_text(std::string_view function, const json::Value& args) {
    std::string script = "App.";
    script += function;
    script += '(';
    bool first = true;
    for (const json::Value& arg : args) {
        if (!first) script += ", ";
        first = false;
        json::dump_to(arg, script);
    }
    script += ')';
    return script;
}

}  // namespace velmora
