# DISTINCT and UNION tell Null from 0 in every column, within a part and
# across the parts, with a part that gives no row on either side; UNION ALL
# keeps duplicates; an ORDER BY of mixed directions keeps ties in the
# table's order.

setup
CREATE TABLE d (id INTEGER NOT NULL, x INTEGER, y SMALLINT, PRIMARY KEY (id));
INSERT INTO d VALUES (1, 0, 0);
INSERT INTO d VALUES (2, NULL, 0);
INSERT INTO d VALUES (3, 0, NULL);
INSERT INTO d VALUES (4, NULL, NULL);
INSERT INTO d VALUES (5, 0, 0);
INSERT INTO d VALUES (6, NULL, 0);
INSERT INTO d VALUES (7, 0, NULL);
INSERT INTO d VALUES (8, NULL, NULL);
INSERT INTO d VALUES (9, 1, 1)

query ordered
SELECT DISTINCT x, y FROM d
----
NULL|NULL
NULL|0
0|NULL
0|0
1|1

query ordered
SELECT x, y FROM d WHERE id <= 4 UNION SELECT x, y FROM d WHERE id >= 5
----
NULL|NULL
NULL|0
0|NULL
0|0
1|1

query ordered
SELECT x, y FROM d WHERE id > 100 UNION SELECT x, y FROM d
----
NULL|NULL
NULL|0
0|NULL
0|0
1|1

query ordered
SELECT x, y FROM d UNION SELECT x, y FROM d WHERE id > 100
----
NULL|NULL
NULL|0
0|NULL
0|0
1|1

query ordered
SELECT x, y FROM d WHERE id > 100 UNION SELECT x, y FROM d WHERE id < 0
----

query ordered
SELECT x, y FROM d WHERE id > 100 UNION ALL SELECT x, y FROM d WHERE id <= 2
----
0|0
NULL|0

query ordered
SELECT x, y FROM d WHERE id <= 2 UNION ALL SELECT x, y FROM d WHERE id > 100
----
0|0
NULL|0

query ordered
SELECT x, y FROM d WHERE id <= 2 UNION ALL SELECT x, y FROM d WHERE id <= 2
----
0|0
NULL|0
0|0
NULL|0

query ordered
SELECT x, y, id FROM d ORDER BY x DESC, y
----
1|1|9
0|NULL|3
0|NULL|7
0|0|1
0|0|5
NULL|NULL|4
NULL|NULL|8
NULL|0|2
NULL|0|6
