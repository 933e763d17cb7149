# UPDATE, DELETE and INSERT ... SELECT: the rows they change and the count
# they give. Each case runs on the tables as the one before left them.

setup
@include company.setup
CREATE TABLE doc (id INTEGER, body BLOB(0,1), PRIMARY KEY (id));
INSERT INTO doc VALUES (1, 'one');
INSERT INTO doc VALUES (2, 'two');
INSERT INTO doc VALUES (3, NULL)

# A key violation part-way takes back every row the statement changed or
# added before it, long texts among their columns, in memory as on disk.
statement error 0x2601
UPDATE doc SET id = 5 - id, body = 'new'

statement error 0x2601
INSERT INTO doc SELECT 5 - id, body FROM doc

query ordered
SELECT id, body FROM doc
----
1|one
2|two
3|NULL

statement error 0x2601
UPDATE emp SET id = 100

query ordered
SELECT id FROM emp ORDER BY id
----
1
2
3
4

statement error 0x2601
INSERT INTO emp (id, name) SELECT id, name FROM emp WHERE id > 2

query ordered
SELECT COUNT(*) FROM emp
----
4

statement ok 2
UPDATE emp SET pay = pay + 1 WHERE dept = 2

query ordered
SELECT id, pay FROM emp ORDER BY id
----
1|100
2|201
3|301
4|400

statement ok 1
UPDATE emp SET name = dept, dept = id WHERE id > 3

query ordered
SELECT name, dept FROM emp WHERE id = 4
----
NULL|4

statement ok 1
DELETE FROM emp /* keep; */ WHERE id = 1

query ordered
SELECT id FROM emp ORDER BY id
----
2
3
4

statement ok 3
UPDATE dept SET id = id + 100

query ordered
SELECT id, name FROM dept ORDER BY id
----
101|Sales
102|Dev
103|Ops

statement ok 2
INSERT INTO dept (id, name) SELECT id, name FROM emp WHERE pay > 250

query ordered
SELECT id, name FROM dept ORDER BY id
----
3|Cid
4|NULL
101|Sales
102|Dev
103|Ops

statement ok 1
DELETE FROM dept WHERE id IN (SELECT dept FROM emp)

query ordered
SELECT id FROM dept ORDER BY id
----
3
101
102
103

statement ok 4
DELETE FROM dept

query ordered
SELECT COUNT(*) FROM dept
----
0
