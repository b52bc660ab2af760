/*
 * Copies a row's name parts field by field into a JSON object under the key names the page reads.
 */
#include "records.h"

namespace velmora {

json::Value to_value(const namer::NameParts& parts) {
    json::Value v = json::Value::object();
    v["ext"] = parts.ext;
    v["artist"] = parts.artist;
    v["title"] = parts.title;
    v["artistMissing"] = parts.artist_missing;
    v["titleMissing"] = parts.title_missing;
    v["tags"] = parts.tags;
    return v;
}

}  // namespace velmora
