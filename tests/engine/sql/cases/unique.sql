# A unique index over keys that repeat is refused, naming the index, and the
# table and its indexes stay as they were: every record is still there for
# COUNT(*), a scan and the table's indexes alike.

setup
CREATE TABLE t (id INTEGER NOT NULL, a INTEGER, b VARCHAR(10), PRIMARY KEY (id));
@disk CREATE INDEX tb ON t (b);
INSERT INTO t VALUES (1, 10, 'x');
INSERT INTO t VALUES (2, 20, 'y');
INSERT INTO t VALUES (3, 10, 'z');
INSERT INTO t VALUES (4, 20, 'x');
INSERT INTO t VALUES (5, 10, 'y');
INSERT INTO t VALUES (6, 20, 'z')

statement error 0x2601 Key violation
@disk
CREATE UNIQUE INDEX ua ON t (a)

statement error Index ua
@disk
CREATE UNIQUE INDEX ua ON t (a)

query set
SELECT COUNT(*) FROM t
----
6

query set
SELECT * FROM t
----
1|10|x
2|20|y
3|10|z
4|20|x
5|10|y
6|20|z

query set
SELECT id FROM t WHERE a = 10
----
1
3
5

query set
SELECT id FROM t WHERE b = 'x'
----
1
4

# Over keys that do not repeat it is made.
statement ok
@disk
CREATE UNIQUE INDEX uab ON t (a, b)

statement error 0x2601
@disk
INSERT INTO t VALUES (7, 10, 'x')

query set
SELECT COUNT(*) FROM t
----
6
