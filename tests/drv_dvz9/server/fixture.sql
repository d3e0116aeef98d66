-- Test fixture for the SQL-92 server tests, loaded by tools/pg-test-server.sh
-- after the server catalogue, as the administrator, into a fresh database in
-- which the login role kvuser exists. Everything lives in schema kvtest.
--
--   region_office  primary key over two columns (country, office_no)
--   staff          primary key, a unique index (badge), a descending index,
--                  a foreign key over two columns to region_office that
--                  names them in the other order, a default and comments
--   all_types      one column of every type the SQL-92 back end maps
--   staff_view     a view
--   "staffXview"   a mixed-case name that differs from staff_view only where
--                  staff_view has an underscore, so a pattern with an
--                  unescaped _ finds both and an escaped one only staff_view
--   raise_salary   a procedure with IN and OUT parameters
--   staff_count    a function with a default and a return value
-- kvuser holds some privileges, one with grant option and one on a column.

CREATE SCHEMA kvtest;

CREATE TABLE kvtest.region_office (
  country char(2) NOT NULL,
  office_no smallint NOT NULL,
  city varchar(30),
  PRIMARY KEY (country, office_no)
);

CREATE TABLE kvtest.staff (
  staff_id integer PRIMARY KEY,
  badge varchar(12) NOT NULL,
  name varchar(40) NOT NULL,
  salary numeric(9,2) DEFAULT 0,
  office_no smallint,
  country char(2),
  CONSTRAINT staff_office_fk FOREIGN KEY (office_no, country)
    REFERENCES kvtest.region_office (office_no, country)
);
CREATE UNIQUE INDEX staff_badge_ux ON kvtest.staff (badge);
CREATE INDEX staff_name_ix ON kvtest.staff (name DESC);
COMMENT ON TABLE kvtest.staff IS 'People on the payroll';
COMMENT ON COLUMN kvtest.staff.badge IS 'Badge number';

CREATE TABLE kvtest.all_types (
  id integer PRIMARY KEY,
  c_char char(10),
  c_varchar varchar(20),
  c_text text,
  c_numeric numeric(10,2),
  c_bigint bigint,
  c_integer integer,
  c_smallint smallint,
  c_real real,
  c_double double precision,
  c_bit boolean,
  c_varbinary bytea,
  c_date date,
  c_time time,
  c_timestamp timestamp
);

CREATE VIEW kvtest.staff_view AS
  SELECT s.staff_id, s.name, o.city
  FROM kvtest.staff s JOIN kvtest.region_office o USING (country, office_no);

CREATE TABLE kvtest."staffXview" (
  "Id" integer
);

CREATE PROCEDURE kvtest.raise_salary(IN p_staff integer, IN p_percent numeric,
                                     OUT p_new_salary numeric)
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE kvtest.staff SET salary = salary * (1 + p_percent / 100)
  WHERE staff_id = p_staff
  RETURNING salary INTO p_new_salary;
END $$;

CREATE FUNCTION kvtest.staff_count(p_country char(2) DEFAULT 'DE') RETURNS integer
LANGUAGE sql STABLE AS $$
  SELECT count(*)::integer FROM kvtest.staff WHERE country = p_country
$$;

INSERT INTO kvtest.region_office VALUES ('DE', 1, 'Berlin'), ('DE', 2, 'Hamburg'), ('FR', 1, 'Lyon');
INSERT INTO kvtest.staff VALUES
  (1, 'B-001', 'Ada', 5000.00, 1, 'DE'),
  (2, 'B-002', 'Blaise', 4200.50, 1, 'FR'),
  (3, 'B-003', 'Carl', 3900.00, NULL, NULL);
INSERT INTO kvtest.all_types VALUES
  (1, 'abc', 'text', 'long text', 12345678.90, 9223372036854775807, 2147483647, -32768,
   1.5, 2.25, true, '\x0001ff', '2001-02-03', '04:05:06', '2001-02-03 04:05:06.123');

GRANT USAGE ON SCHEMA kvtest TO kvuser;
GRANT SELECT, INSERT ON kvtest.staff TO kvuser;
GRANT SELECT ON kvtest.region_office TO kvuser WITH GRANT OPTION;
GRANT UPDATE (city) ON kvtest.region_office TO kvuser;
GRANT SELECT ON kvtest.all_types, kvtest.staff_view, kvtest."staffXview" TO kvuser;
