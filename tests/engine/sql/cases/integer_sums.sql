# Sums of integer columns that pass what a 32-bit or 16-bit integer holds.
# The sum is a float column: it is carried in floating point, and an integer
# result column would refuse it.

setup
CREATE TABLE big (id INTEGER NOT NULL, grp INTEGER, n INTEGER, s SMALLINT, PRIMARY KEY (id));
@disk CREATE INDEX big_grp ON big (grp);
INSERT INTO big VALUES (1, 1, 2147483647, 32767);
INSERT INTO big VALUES (2, 1, 2147483647, 32767);
INSERT INTO big VALUES (3, 2, -2147483647, -32767);
INSERT INTO big VALUES (4, 2, -2147483647, -32767);
INSERT INTO big VALUES (5, 2, -2147483647, NULL);
INSERT INTO big VALUES (6, 3, 7, 1)

query ordered
SELECT SUM(n), SUM(s) FROM big WHERE grp = 1
----
4294967294|65534

query ordered
SELECT SUM(n), SUM(s), AVG(n), COUNT(n) FROM big WHERE grp = 2
----
-6442450941|-65534|-2147483647|3

query ordered
SELECT SUM(n), SUM(s) FROM big
----
-2147483640|1

query ordered
SELECT grp, SUM(n), SUM(DISTINCT n), SUM(s) FROM big GROUP BY grp
----
1|4294967294|2147483647|65534
2|-6442450941|-2147483647|-65534
3|7|7|1

query ordered
SELECT grp, SUM(n) FROM big GROUP BY grp HAVING SUM(n) > 2147483647
----
1|4294967294

query ordered
SELECT SUM(n) * 2, SUM(n) + SUM(s) FROM big WHERE grp = 1
----
8589934588|4295032828

query ordered
SELECT SUM(id), AVG(id) FROM big
----
21|3.5

# Whole-table aggregates read each record in place: least and greatest keep
# their first form, DISTINCT and Null count as ever.
query ordered
SELECT MIN(n), MAX(n), MIN(s), MAX(s), SUM(DISTINCT s), COUNT(DISTINCT n), AVG(s), COUNT(s), COUNT(*) FROM big
----
-2147483647|2147483647|-32767|32767|1|3|0.2|5|6

query set
SELECT SUM(n) FROM big WHERE grp = 1 UNION SELECT id FROM big WHERE id < 3
----
4294967294
1
2

# A column just added holds Null in every row: no aggregate of it counts a
# row, while the sums of the columns beside it stay whole. (A memory table
# is not altered.)
statement ok
@disk
ALTER TABLE big ADD extra INTEGER

query ordered
@disk
SELECT SUM(n), COUNT(extra), SUM(extra), MIN(extra), MAX(extra), AVG(extra), COUNT(*) FROM big
----
-2147483640|0|NULL|NULL|NULL|NULL|6
