# CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP in every clause. The rows
# hold dates far in the past and far in the future, so the answers do not
# depend on the day the test runs; one statement sees one moment, which the
# comparisons with a subquery's reading of the clock show.

setup
CREATE TABLE ev (id INTEGER NOT NULL, d DATE, ts TIMESTAMP, PRIMARY KEY (id));
CREATE TABLE tag (id INTEGER NOT NULL, ev_id INTEGER, PRIMARY KEY (id));
INSERT INTO ev VALUES (1, '1990-01-01', '1990-01-01 10:00:00');
INSERT INTO ev VALUES (2, '2990-06-30', '2990-06-30 12:30:00');
INSERT INTO ev VALUES (3, NULL, NULL);
INSERT INTO ev VALUES (4, '2001-02-03', '2999-12-31 23:00:00');
INSERT INTO tag VALUES (10, 1);
INSERT INTO tag VALUES (20, 2);
INSERT INTO tag VALUES (30, 4)

query set
SELECT id, CAST(EXTRACT(YEAR FROM CURRENT_DATE) / 1000 AS INTEGER),
  CAST(EXTRACT(HOUR FROM CURRENT_TIME) / 100 AS INTEGER),
  CAST(EXTRACT(YEAR FROM CURRENT_TIMESTAMP) / 1000 AS INTEGER) FROM ev
----
1|2|0|2
2|2|0|2
3|2|0|2
4|2|0|2

query set
SELECT id FROM ev WHERE d > CURRENT_DATE
----
2

query set
SELECT id FROM ev WHERE CURRENT_TIMESTAMP > ts OR CURRENT_DATE < d
----
1
2

query set
SELECT id FROM ev WHERE CURRENT_TIMESTAMP IS NULL
----

query set
SELECT id FROM ev WHERE CAST(CURRENT_TIMESTAMP AS DATE) = CURRENT_DATE AND CURRENT_TIME IS NOT NULL
----
1
2
3
4

query set
SELECT t.id FROM tag t JOIN ev e ON e.id = t.ev_id AND e.d < CURRENT_DATE
----
10
30

query set
SELECT t.id, e.id FROM tag t LEFT JOIN ev e ON e.id = t.ev_id AND e.ts > CURRENT_TIMESTAMP
----
10|NULL
20|2
30|4

query set
SELECT CAST(EXTRACT(YEAR FROM CURRENT_DATE) / 1000 AS INTEGER) AS k, COUNT(*) FROM ev GROUP BY k
----
2|4

query set
SELECT id, MAX(d) FROM ev GROUP BY id HAVING MAX(d) < CURRENT_DATE
----
1|1990-01-01
4|2001-02-03

query ordered
SELECT id, CAST(EXTRACT(YEAR FROM CURRENT_DATE) / 1000 AS INTEGER) * id AS k FROM ev
  ORDER BY k DESC
----
4|8
3|6
2|4
1|2

query set
SELECT id FROM ev WHERE EXISTS (SELECT * FROM tag WHERE tag.ev_id = ev.id AND ev.d < CURRENT_DATE)
----
1
4

query set
SELECT id FROM ev WHERE id IN (SELECT ev_id FROM tag WHERE CURRENT_DATE IS NOT NULL)
----
1
2
4

# One run, one moment: the select list, the WHERE and a subquery agree.
query set
SELECT id FROM ev WHERE CURRENT_TIMESTAMP = (SELECT MAX(CURRENT_TIMESTAMP) FROM tag)
  AND CURRENT_TIME = (SELECT MIN(CURRENT_TIME) FROM tag) AND CURRENT_DATE = (SELECT CURRENT_DATE FROM tag WHERE id = 20)
----
1
2
3
4

query set
SELECT COUNT(DISTINCT CURRENT_TIMESTAMP) FROM ev, tag
----
1

statement ok 1
UPDATE ev SET d = CURRENT_DATE WHERE id = 3

query set
SELECT id FROM ev WHERE d = CURRENT_DATE
----
3

statement ok 2
DELETE FROM tag WHERE ev_id IN (SELECT id FROM ev WHERE d < CURRENT_DATE)

query set
SELECT id FROM tag
----
20

statement ok
INSERT INTO ev VALUES (5, CURRENT_DATE, CURRENT_TIMESTAMP)

query set
SELECT id FROM ev WHERE d = CURRENT_DATE AND ts <= CURRENT_TIMESTAMP AND ts >= CURRENT_DATE
----
5
