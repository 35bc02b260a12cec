#pragma once
// What no write may leave in the library database: each query counts rows that name something no
// longer stored, or a count that disagrees with the rows it counts. Zero for each, always.

#include <utility>

namespace kavo::test
{

inline constexpr std::pair<const char*, const char*> rowsLeftBehind[] {
    { "link of a removed file", "SELECT count(*) FROM file_tags WHERE file_id NOT IN (SELECT id FROM files)" },
    { "measurement of a removed file", "SELECT count(*) FROM sample_meta WHERE id NOT IN (SELECT id FROM files)" },
    { "favourite of a removed file", "SELECT count(*) FROM favourites WHERE file_id NOT IN (SELECT id FROM files)" },
    { "link of a removed tag", "SELECT count(*) FROM file_tags WHERE tag_id NOT IN (SELECT id FROM tags)" },
    { "name of a removed tag", "SELECT count(*) FROM tag_names WHERE tag_id NOT IN (SELECT id FROM tags)" },
    { "file without a link", "SELECT count(*) FROM files WHERE id NOT IN (SELECT file_id FROM file_tags)" },
    { "file of a removed library", "SELECT count(*) FROM files WHERE source_id NOT IN (SELECT id FROM filesources)" },
    { "folder of a removed library", "SELECT count(*) FROM folders WHERE source_id NOT IN (SELECT id FROM filesources)" },
    { "use count unlike its links", "SELECT count(*) FROM tags WHERE use_count != (SELECT count(*) FROM file_tags WHERE tag_id = tags.id)" },
};

} // namespace kavo::test
