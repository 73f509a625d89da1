-- A Halix coordinator catalogue on plain PostgreSQL, for the tests.
-- The schema hx comes before pg_catalog in the database's search path, so its
-- pg_settings view shadows the system one and adds hx_server_version.
-- Tests set the version with:  UPDATE hx.hx_settings SET setting = '...';
-- and describe the cluster by inserting rows into hx.hx_segment_configuration
-- (and, for servers before 6, into hx.pg_filespace_entry).
CREATE SCHEMA IF NOT EXISTS hx;

CREATE TABLE hx.hx_settings (
  name    text PRIMARY KEY,
  setting text NOT NULL
);
INSERT INTO hx.hx_settings VALUES ('hx_server_version', 'PostgreSQL 12.12 (Halix Database 7.1.0 build commit:abc)');

CREATE VIEW hx.pg_settings AS
  SELECT name, setting FROM pg_catalog.pg_settings
  UNION ALL
  SELECT name, setting FROM hx.hx_settings;

CREATE TABLE hx.hx_segment_configuration (
  dbid           smallint PRIMARY KEY,
  content        smallint NOT NULL,
  role           "char"   NOT NULL,
  preferred_role "char"   NOT NULL,
  mode           "char"   NOT NULL,
  status         "char"   NOT NULL,
  port           integer  NOT NULL,
  hostname       text     NOT NULL,
  address        text     NOT NULL,
  datadir        text     NOT NULL
);

-- The filespace catalogue of servers before 6.
CREATE TABLE hx.pg_filespace (
  oid    oid PRIMARY KEY,
  fsname name NOT NULL
);
INSERT INTO hx.pg_filespace VALUES (3052, 'pg_system'), (16384, 'fs_other');

CREATE TABLE hx.pg_filespace_entry (
  fsefsoid    oid      NOT NULL,
  fsedbid     smallint NOT NULL,
  fselocation text     NOT NULL
);

GRANT USAGE ON SCHEMA hx TO PUBLIC;
GRANT SELECT ON ALL TABLES IN SCHEMA hx TO PUBLIC;

-- In whichever database the catalogue is loaded into (the program itself
-- always uses postgres; tests may load it into several).
DO $$
BEGIN
  EXECUTE format('ALTER DATABASE %I SET search_path = hx, pg_catalog, public', current_database());
END
$$;
