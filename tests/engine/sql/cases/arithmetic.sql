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

# UPDATE stores computed values the same way, each SET taken from the row
# as it was before any is stored.
statement ok 5
INSERT INTO dst SELECT id, f, a, s FROM src

statement ok 5
UPDATE dst SET fl = n * 2, n = sm + 1, sm = sm - 1

query ordered
SELECT id, fl, n, sm FROM dst ORDER BY id
----
1|20|8|6
2|NULL|NULL|NULL
3|4294967294|32768|32766
4|-4294967294|-32766|-32768
5|14|2|0

statement ok 1
UPDATE dst SET n = sm + 0, sm = n - 0 WHERE id = 1

statement error 0x2603
UPDATE dst SET n = fl + 1 WHERE id = 3

statement error 0x2603
UPDATE dst SET n = n * 100000 WHERE id = 3

statement error 0x2602
UPDATE dst SET sm = sm - 1 WHERE id = 4

statement error Division by zero
UPDATE dst SET fl = fl + 1, n = n / (sm - sm)

query ordered
SELECT id, fl, n, sm FROM dst ORDER BY id
----
1|20|6|8
2|NULL|NULL|NULL
3|4294967294|32768|32766
4|-4294967294|-32766|-32768
5|14|2|0

# Whole-number results at the ends of the INTEGER range are stored; one
# past them is refused and the row keeps its value.
statement ok 1
UPDATE src SET a = a - b + 1 WHERE id = 3

statement ok 1
UPDATE src SET a = a - 1 WHERE id = 4

statement error 0x2603
UPDATE src SET a = a + 1 WHERE id = 3

statement error 0x2602
UPDATE src SET a = a - 1 WHERE id = 4

query ordered
SELECT id, a FROM src WHERE id >= 3 ORDER BY id
----
3|2147483647
4|-2147483648
5|7

# Reals without a fraction into an INTEGER column, up to its ends; one with
# a fraction is rounded.
statement ok 5
UPDATE dst SET n = fl / 2

statement ok 1
UPDATE dst SET sm = fl / 8 - 0.25 WHERE id = 1

query ordered
SELECT id, n, sm FROM dst ORDER BY id
----
1|10|2
2|NULL|NULL
3|2147483647|32766
4|-2147483647|-32768
5|7|0
