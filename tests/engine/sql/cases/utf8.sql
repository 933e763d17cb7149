# Text is UTF-8: a value too long for its field keeps the whole characters
# that fit (VARCHAR(n) holds n bytes), and SUBSTRING counts characters, as
# LIKE does. Ä is two bytes, € three, 𝄞 four.

setup
CREATE TABLE u (id INTEGER NOT NULL, s VARCHAR(5), PRIMARY KEY (id));
INSERT INTO u VALUES (1, 'ÄÄÄÄ');
INSERT INTO u VALUES (2, '€€');
INSERT INTO u VALUES (3, 'a𝄞b');
INSERT INTO u VALUES (4, '𝄞𝄞');
INSERT INTO u VALUES (5, 'abcde')

query ordered
SELECT id, s FROM u ORDER BY id
----
1|ÄÄ
2|€
3|a𝄞
4|𝄞
5|abcde

query set
SELECT id FROM u WHERE s LIKE '__'
----
1
3

statement ok 2
UPDATE u SET s = 'abcÄÄ' WHERE id <= 2

query set
SELECT id FROM u WHERE s = 'abcÄ'
----
1
2

statement ok 1
UPDATE u SET s = s || '€' WHERE id = 3

query set
SELECT s FROM u WHERE id = 3
----
a𝄞

query set
SELECT SUBSTRING('Äpfel' FROM 1 FOR 1), SUBSTRING('Äpfel' FROM 2), SUBSTRING('a€b' FROM 2 FOR 1),
  SUBSTRING('x𝄞y' FROM 3), SUBSTRING('𝄞𝄞𝄞' FROM 2 FOR 1) FROM u WHERE id = 5
----
Ä|pfel|€|y|𝄞

query set
SELECT SUBSTRING(s FROM 2 FOR 1), SUBSTRING(s FROM 0 FOR 2), SUBSTRING(s FROM 4 FOR 3) FROM u
  WHERE id = 1
----
b|a|Ä

query set
SELECT id FROM u WHERE SUBSTRING(s FROM 2 FOR 1) = '𝄞'
----
3

query set
SELECT id FROM u WHERE SUBSTRING(s FROM 4) = 'Ä'
----
1
2
