// Findings in the file's own texts: found once per place, read back as the
// scan wrote them, and counted as gone only where the saved texts no longer
// hold them.
#include "redact/file_texts.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using enum FilePlace;

// Repeats of a value within one text and across texts of the same place give one finding, while
// the same value in another place gives its own finding.
TEST(FileTextFindings, EachValueOncePerPlaceAndCategory) {
  const std::vector<FileText> texts = {
      {bookmarks, "Card 6495-3091-6528-8923, again 6495-3091-6528-8923"},
      {bookmarks, "Okonkwo escrow"},
      {notes, "card 6495-3091-6528-8923 and OKONKWO"},
  };
  // With true the keyword matches whatever case the text uses, and the finding keeps the text's
  // own spelling; the blank keyword yields no finding.
  auto found = find_in_file_texts(texts, {"okonkwo", "  "}, true);
  ASSERT_TRUE(found.has_value()) << found.error();
  // Findings come grouped by place, with the card found by its built-in category ahead of the
  // keyword.
  EXPECT_EQ(*found, (std::vector<FileTextFinding>{{bookmarks, Category::CreditCard, "6495-3091-6528-8923"},
                                                  {bookmarks, Category::keyword("okonkwo"), "Okonkwo"},
                                                  {notes, Category::CreditCard, "6495-3091-6528-8923"},
                                                  {notes, Category::keyword("okonkwo"), "OKONKWO"}}));
}

TEST(FileTextFindings, ReadBackAsWrittenAndRefusedWhenIncomplete) {
  const std::vector<FileTextFinding> findings = {{scripts, Category::Ssn, "001-43-9286"},
                                                 {alt_texts, Category::keyword("Roe"), "roe"}};
  auto read = read_file_text_findings(Json(findings));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, findings);
  // A keyword-free category is written as an object holding only its kind.
  EXPECT_EQ(dump_json(Json(findings[0])),
            "{\"place\":\"scripts\",\"category\":{\"kind\":\"ssn\"},\"matched_text\":\"001-43-9286\"}");

  // Each rejected input breaks one rule: not an array, no matched_text, unknown place, unknown
  // kind, and matched_text that is not a string.
  for (const char* bad : {R"({"place":"notes"})", R"([{"place":"notes","category":{"kind":"ssn"}}])",
                          R"([{"place":"attic","category":{"kind":"ssn"},"matched_text":"x"}])",
                          R"([{"place":"notes","category":{"kind":"shoe"},"matched_text":"x"}])",
                          R"([{"place":"notes","category":{"kind":"ssn"},"matched_text":7}])"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_file_text_findings(*parse_json(bad)).has_value());
  }
}

TEST(FileTextFindings, GoneOnlyWhereTheSavedTextsOfTheirPlaceNoLongerHoldThem) {
  const std::vector<FileTextFinding> findings = {{bookmarks, Category::CreditCard, "6495-3091-6528-8923"},
                                                 {bookmarks, Category::keyword("Okonkwo"), "Okonkwo"},
                                                 {notes, Category::PhoneUs, "(212) 555-0135"}};
  // The name stays in a bookmark; the phone's digits in a bookmark do not count for the note.
  const std::vector<FileText> saved = {{bookmarks, "Escrow for okonkwo-Lindqvist"}, {bookmarks, "2125550135"}};
  // In bookmarks the card is gone but the name still shows inside "okonkwo-Lindqvist" despite its
  // case, so only 1 is removed there; no saved note holds the phone, so the note counts 1.
  EXPECT_EQ(removed_per_place(findings, saved), (std::vector<PlaceRemoval>{{bookmarks, 1}, {notes, 1}}));
  const std::vector<FileText> note_kept = {{notes, "Call (212) 555-0135"}};
  // With no saved bookmark text both bookmark findings count as removed, while the kept note still
  // holds the phone and counts 0.
  EXPECT_EQ(removed_per_place(findings, note_kept), (std::vector<PlaceRemoval>{{bookmarks, 2}, {notes, 0}}));
}

}  // namespace
}  // namespace quorvane
