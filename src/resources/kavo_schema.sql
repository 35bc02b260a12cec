--! 4
PRAGMA journal_mode=WAL
PRAGMA temp_store=MEMORY
CREATE TABLE IF NOT EXISTS appmeta ( `name` TEXT NOT NULL UNIQUE, `value` TEXT NOT NULL)
CREATE TABLE IF NOT EXISTS file_tags (`id` INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, `file_id` INTEGER NOT NULL, `tag_id` INTEGER, `file_path` TEXT NOT NULL, `file_name` TEXT NOT NULL, `source_id` INTEGER, `length` INTEGER, `loop` INTEGER )
CREATE TABLE IF NOT EXISTS files ( `id` INTEGER PRIMARY KEY AUTOINCREMENT, `hash` TEXT NOT NULL, `path` TEXT NOT NULL, `status` INTEGER, `timestamp` INTEGER, `source_id` INTEGER, `name` TEXT, `length` INTEGER, `loop` INTEGER)
CREATE TABLE IF NOT EXISTS filesources ( `id` INTEGER PRIMARY KEY AUTOINCREMENT, `name` TEXT, `path` TEXT UNIQUE, `status` INTEGER, `file_count` INTEGER, `tagged_count` INTEGER, `analysed_count` INTEGER)
CREATE TABLE IF NOT EXISTS tags ( `id` INTEGER NOT NULL UNIQUE, `name` TEXT NOT NULL UNIQUE, `parent_id` INTEGER, `use_count` INTEGER, PRIMARY KEY(`id`) )
CREATE TABLE IF NOT EXISTS tag_names ( `tag_id` INTEGER NOT NULL, `name` TEXT NOT NULL)
CREATE TABLE IF NOT EXISTS favourites ( `file_id` INTEGER NOT NULL UNIQUE)
CREATE TABLE IF NOT EXISTS file_info (`id` INTEGER, `property` TEXT, `value` TEXT, UNIQUE(id, property))
CREATE TABLE IF NOT EXISTS folders (`path` TEXT NOT NULL UNIQUE PRIMARY KEY, `source_id` INTEGER, `last_modified` TEXT)
CREATE TABLE IF NOT EXISTS sample_meta (`id` INTEGER NOT NULL PRIMARY KEY, `tempo` REAL, `key` TEXT, `length` INTEGER, `loop` INTEGER)

CREATE INDEX IF NOT EXISTS `files_name` ON `files` ( `name` COLLATE NOCASE)
CREATE INDEX IF NOT EXISTS `file_tags_file_id` ON `file_tags` ( `file_id` )
CREATE INDEX IF NOT EXISTS `file_tags-tag_id-file_name` ON `file_tags` ( `tag_id`, `file_name` COLLATE NOCASE)
CREATE INDEX IF NOT EXISTS `file_tags-tag_id` ON `file_tags` ( `tag_id` )
CREATE INDEX IF NOT EXISTS `file_tags-file_name` ON `file_tags` (`file_name` COLLATE NOCASE)
CREATE INDEX IF NOT EXISTS `files-source_id` ON `files` ( `source_id` )
