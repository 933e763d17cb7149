// What a host of the engine does, through the public header only: create a
// database, make tables and fill them with SQL, read a join, browse and
// change records with the table component, keep or undo changes in a
// transaction, and catch an error. doc/api.md says more on each.
#include <zel15rd5.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

void Step(const char* Title) {
  std::printf("\n-- %s\n", Title);
}

// The engine's message after its first line ("The Ostra database engine
// raised an error").
std::string Detail(const std::exception& E) {
  std::string text = E.what();
  const std::size_t lineBreak = text.find('\n');
  if (lineBreak != std::string::npos) text.erase(0, lineBreak + 1);
  // When every character after the first line is a space, find_first_not_of gives npos and
  // erase(0, npos) empties the text; a message with no line break is kept whole apart from leading
  // spaces.
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

void PrintStock(zel::TZelQuery& Query) {
  // This replaces the SQL text of the caller's query, so the caller must set its own text again
  // before the next execution.
  Query.SQL().SetText(
      "SELECT p.name AS part, s.qty AS qty FROM part p JOIN stock s"
      " ON s.part_id = p.id ORDER BY part");
  Query.Open();
  for (Query.First(); !Query.Eof(); Query.Next())
    std::printf("  %-8s %3d\n", Query.FieldByName("part")->AsString().c_str(),
                Query.FieldByName("qty")->AsInteger());
  // Closing the result set leaves the same query free for later ExecSQL calls in main.
  Query.Close();
}

}  // namespace

int main() {
  const std::string file = "host_demo.zel";
  // Removing an earlier run's file lets CreateDatabase start fresh; a missing file just makes
  // remove return false.
  std::filesystem::remove(file);
  try {
    Step("create a database");
    zel::TZelDataBase db;
    db.SetDataBaseName(file);
    db.CreateDatabase();
    db.SetConnected(true);
    std::printf("%s created and connected\n", file.c_str());

    Step("tables and rows through SQL");
    zel::TZelQuery q;
    q.SetDataBase(&db);
    // Both CREATE statements are separated by a semicolon and run in one ExecSQL.
    q.SQL().SetText(
        "CREATE TABLE part (id INTEGER NOT NULL, name VARCHAR(20), price MONEY, PRIMARY KEY (id));"
        "CREATE TABLE stock (id AUTOINC, part_id INTEGER, qty INTEGER, PRIMARY KEY (id))");
    q.ExecSQL();
    // The statement is set once, and each loop pass binds new values to :id, :name and :price
    // before executing it again.
    q.SQL().SetText("INSERT INTO part (id, name, price) VALUES (:id, :name, :price)");
    const struct {
      int id;
      const char* name;
      double price;
    } parts[] = {{1, "bolt", 0.25}, {2, "nut", 0.1}, {3, "gear", 12.5}};
    for (const auto& part : parts) {
      q.ParamByName("id")->SetAsInteger(part.id);
      q.ParamByName("name")->SetAsString(part.name);
      q.ParamByName("price")->SetAsFloat(part.price);
      q.ExecSQL();
    }
    // The stock ids are left out because the AUTOINC column supplies them.
    q.SQL().SetText(
        "INSERT INTO stock (part_id, qty) VALUES (1, 100);"
        "INSERT INTO stock (part_id, qty) VALUES (2, 250);"
        "INSERT INTO stock (part_id, qty) VALUES (3, 4)");
    q.ExecSQL();
    std::printf("3 parts and their stock inserted; the stock of each part (a join):\n");
    PrintStock(q);

    Step("the table component: browse in key order, find, edit");
    zel::TZelTable table;
    table.SetDataBase(&db);
    table.SetTableName("part");
    table.Open();
    // Rows come out in primary key order, so ids 1, 2 and 3.
    for (table.First(); !table.Eof(); table.Next())
      std::printf("  %d %-6s %6.2f\n", table.FieldByName("id")->AsInteger(),
                  table.FieldByName("name")->AsString().c_str(),
                  table.FieldByName("price")->AsFloat());
    // FindKey looks up the primary key id 3 (gear); Edit and Post only run when that row is found.
    if (table.FindKey({plat::Variant(3)})) {
      table.Edit();
      table.FieldByName("price")->SetAsFloat(11.75);
      table.Post();
      std::printf("gear's price is now %.2f\n", table.FieldByName("price")->AsFloat());
    }
    table.Close();

    Step("a transaction committed, one rolled back");
    // The committed update keeps bolt's stock at 100 - 10 = 90.
    db.StartTransaction();
    q.SQL().SetText("UPDATE stock SET qty = qty - 10 WHERE part_id = 1");
    q.ExecSQL();
    db.Commit();
    db.StartTransaction();
    q.SQL().SetText("DELETE FROM stock");
    q.ExecSQL();
    // RowsAffected is read before Rollback, so it reports the 3 deletions that are then undone.
    std::printf("deleted %d stock rows inside a transaction, then rolled back\n", q.RowsAffected());
    db.Rollback();
    // The rolled-back delete leaves bolt 90, gear 4 and nut 250, sorted by part name.
    PrintStock(q);

    Step("errors");
    try {
      // id 1 already exists, so this insert breaks the primary key and throws.
      q.SQL().SetText("INSERT INTO part (id, name) VALUES (1, 'second bolt')");
      q.ExecSQL();
    } catch (const zel::EZelDatabaseError& e) {
      std::printf("0x%04X %s\n", static_cast<unsigned>(e.ErrorCode()), Detail(e).c_str());
    }
    try {
      // No table is named "parts", so Open throws.
      q.SQL().SetText("SELECT name FROM parts");
      q.Open();
    } catch (const zel::EZelDatabaseError& e) {
      std::printf("0x%04X %s\n", static_cast<unsigned>(e.ErrorCode()), Detail(e).c_str());
    }
    db.SetConnected(false);
  } catch (const std::exception& e) {
    std::printf("failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
