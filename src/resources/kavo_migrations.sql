--! 0
-- Version headings are formatted : --! XXX
-- Followed by a series of SQL statements
-- CREATE TABLE IF NOT EXISTS migrationTest ( `id` INTEGER )

--! 1
CREATE TABLE IF NOT EXISTS sample_meta (`id` INTEGER NOT NULL PRIMARY KEY, `tempo` REAL, `key` TEXT, `length` INTEGER, `loop` INTEGER)

--! 2
DROP INDEX IF EXISTS `file_paths`
DROP INDEX IF EXISTS `file_names`
DROP INDEX IF EXISTS `ft_names`
DROP INDEX IF EXISTS `ft_path`
DROP INDEX IF EXISTS `ft_tagid_path`
DROP INDEX IF EXISTS `file_id_tag_id`

CREATE INDEX IF NOT EXISTS `files_name` ON `files` ( `name` COLLATE NOCASE)
CREATE INDEX IF NOT EXISTS `file_tags_file_id` ON `file_tags` ( `file_id` )
CREATE INDEX IF NOT EXISTS `file_tags-tag_id-file_name` ON `file_tags` ( `tag_id`, `file_name` COLLATE NOCASE)
CREATE INDEX IF NOT EXISTS `file_tags-tag_id-file_id` ON `file_tags` ( `tag_id`, `file_id` ) WHERE tag_id > 0
CREATE INDEX IF NOT EXISTS `file_tags-tag_id` ON `file_tags` ( `tag_id` ) WHERE tag_id > 0
CREATE INDEX IF NOT EXISTS `file_tags-file_name` ON `file_tags` (`file_name` COLLATE NOCASE)
CREATE INDEX IF NOT EXISTS `files-source_id` ON `files` ( `source_id` )

ANALYZE
PRAGMA temp_store=MEMORY

--! 3
update file_tags set file_path = (SELECT path from files where id=file_tags.file_id);

--! 4
UPDATE file_tags SET length = -1 WHERE length > -1
UPDATE files SET length = -1 WHERE length > -1
UPDATE sample_meta SET length = -1 WHERE length > -1
