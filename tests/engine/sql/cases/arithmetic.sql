# Arithmetic over number columns computed for every row, read back through
# SELECT and stored by INSERT ... SELECT into FLOAT, INTEGER and SMALLINT
# columns: kinds, rounding, Null, overflow past 32 bits and division by zero.

setup
CREATE TABLE src (id INTEGER NOT NULL, a INTEGER, b INTEGER, s SMALLINT, f FLOAT, PRIMARY KEY (id));
CREATE TABLE dst (id INTEGER NOT NULL, fl FLOAT, n INTEGER, sm SMALLINT, PRIMARY KEY (id));
INSERT INTO src VALUES (1, 10, 3, 7, 2.5);
INSERT INTO src VALUES (2, NULL, 4, NULL, NULL);
INSERT INTO src VALUES (3, 2147483647, 1, 32767, -0.5);
INSERT INTO src VALUES (4, -2147483647, 3, -32767, 0.1);
INSERT INTO src VALUES (5, 7, 0, 1, 0)

query ordered
SELECT id, a + b, a - b, a * b, (a + b) / 2.0, a / 3, s * 2, a + f, f * 3 FROM src ORDER BY id
----
1|13|7|30|6.5|3.33333333333333|14|12.5|7.5
2|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL
3|2147483648|2147483646|2147483647|1073741824|715827882.333333|65534|2147483646.5|-1.5
4|-2147483644|-2147483650|-6442450941|-1073741822|-715827882.333333|-65534|-2147483646.9|0.3
5|7|7|0|3.5|2.33333333333333|2|7|0

statement ok 5
INSERT INTO dst SELECT id, (a + b) / 2.0, b * 2 - 1, s - 1 FROM src

query ordered
SELECT id, fl, n, sm FROM dst ORDER BY id
----
1|6.5|5|6
2|NULL|7|NULL
3|1073741824|1|32766
4|-1073741822|5|-32768
5|3.5|-1|0

statement ok 5
DELETE FROM dst

# Whole numbers into a FLOAT column, reals and Null into an INTEGER one.
statement ok 5
INSERT INTO dst SELECT id, a * b, f * 2, s FROM src

query ordered
SELECT id, fl, n, sm FROM dst ORDER BY id
----
1|30|5|7
2|NULL|NULL|NULL
3|2147483647|-1|32767
4|-6442450941|0|-32767
5|0|0|1

statement ok 5
DELETE FROM dst

# A sum past 32 bits is a float, which an INTEGER column refuses.
statement error 0x2603
INSERT INTO dst SELECT id, a, a + b, s FROM src WHERE id = 3

statement error 0x2602
INSERT INTO dst SELECT id, a, a - b, s FROM src WHERE id = 4

statement error 0x2603
INSERT INTO dst SELECT id, a, b, s + s FROM src WHERE id = 3

statement error Division by zero
INSERT INTO dst SELECT id, a / b, b, s FROM src

query error Division by zero
SELECT id, f / b FROM src WHERE id = 5

query ordered
SELECT COUNT(*) FROM dst
----
0
