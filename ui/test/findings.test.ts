import { describe, expect, it } from "vitest";
import {
  DEFAULT_SWITCHES,
  findingsOutOfDate,
  gatherOcrRecall,
  groupFindings,
  identityKey,
  keptFindings,
  markAll,
  markedFindings,
  overridePages,
  pagesLeftByTheCaps,
  pagesNotReadFromTheImage,
  parseSwitches,
  serializeSwitches,
  shortLabel,
  switchesSummary,
} from "../src/logic/findings";
import { finding, keyword } from "./support/fixtures";

describe("identity key", () => {
  it("joins page, start, end and kind, plus the term for keywords", () => {
    expect(identityKey(finding("email", "a@b.co", 2, 10))).toBe("2:10:16:email");
    expect(identityKey(finding(keyword("Acme"), "acme", 0, 4))).toBe("0:4:8:keyword:Acme");
  });

  it("lets findings with equal keys share one mark", () => {
    const a = finding("ssn", "123-45-6789", 1, 5);
    const twin = finding("ssn", "123-45-6789", 1, 5);
    const other = finding(keyword("123-45-6789"), "123-45-6789", 1, 5);
    const marks = { [identityKey(a)]: true };
    expect(markedFindings([a, twin, other], marks)).toEqual([a, twin]);
  });

  it("counts a finding without a mark entry as unmarked for saving", () => {
    const a = finding("email", "x@y.z");
    expect(markedFindings([a], {})).toEqual([]);
    expect(markedFindings([a], markAll([a], false))).toEqual([]);
    expect(markedFindings([a], markAll([a], true))).toEqual([a]);
  });
});

describe("category switches", () => {
  it.each([
    ["missing", null, DEFAULT_SWITCHES],
    ["unreadable JSON", "{email:", DEFAULT_SWITCHES],
    ["a number", "5", DEFAULT_SWITCHES],
    ["null", "null", DEFAULT_SWITCHES],
    [
      "partly valid",
      '{"email":false,"zip_us":"yes","date":true,"ssn":1,"extra":false}',
      { ...DEFAULT_SWITCHES, email: false, date: true },
    ],
    [
      "all six",
      '{"email":false,"phone_us":false,"ssn":false,"credit_card":false,"zip_us":true,"date":true}',
      { email: false, phone_us: false, ssn: false, credit_card: false, zip_us: true, date: true },
    ],
  ])("read %s", (_name, stored, expected) => {
    expect(parseSwitches(stored)).toEqual(expected);
  });

  it("writes all six booleans in their fixed order", () => {
    expect(serializeSwitches({ ...DEFAULT_SWITCHES, date: true })).toBe(
      '{"email":true,"phone_us":true,"ssn":true,"credit_card":true,"zip_us":false,"date":true}',
    );
  });

  it("counts the switches that are on", () => {
    expect(switchesSummary(DEFAULT_SWITCHES)).toBe("— 4 of 6 turned on");
    expect(switchesSummary(parseSwitches('{"email":false,"phone_us":false,"ssn":false,"credit_card":false}'))).toBe(
      "— none turned on",
    );
  });

  it("drops findings of switched-off kinds but never keyword findings", () => {
    const found = [finding("email", "a@b.co"), finding(keyword("a@b.co"), "a@b.co"), finding("zip_us", "02139")];
    expect(keptFindings(found, { ...DEFAULT_SWITCHES, email: false })).toEqual([found[1]]);
  });
});

describe("review-list groups", () => {
  it("orders automatic kinds first, then keyword groups in locale order ignoring case", () => {
    const found = [
      finding(keyword("beta"), "beta"),
      finding("date", "1/2/2024"),
      finding(keyword("Alpha"), "alpha"),
      finding("email", "a@b.co"),
      finding("credit_card", "4111111111111111"),
      finding("phone_us", "555-123-4567"),
      finding("zip_us", "02139"),
      finding("ssn", "123-45-6789"),
    ];
    expect(groupFindings(found).map((g) => g.label)).toEqual([
      "email",
      "phone",
      "SSN",
      "card",
      "ZIP",
      "date",
      "keyword: Alpha",
      "keyword: beta",
    ]);
  });

  it("sorts a group by page, then by start offset, and keeps one group per term", () => {
    const late = finding(keyword("Acme"), "Acme", 2, 0);
    const second = finding(keyword("Acme"), "acme", 0, 40);
    const first = finding(keyword("Acme"), "ACME", 0, 3);
    const otherTerm = finding(keyword("acme"), "acme", 0, 3);
    const groups = groupFindings([late, second, otherTerm, first]);
    expect(groups.map((g) => g.key).sort()).toEqual(["keyword:Acme", "keyword:acme"]);
    expect(groups.find((g) => g.key === "keyword:Acme")?.findings).toEqual([first, second, late]);
  });

  it("labels rows with the short category names", () => {
    expect(["email", "phone_us", "ssn", "credit_card", "zip_us", "date"].map((k) => shortLabel({ kind: k } as never))).toEqual(
      ["email", "phone", "SSN", "card", "ZIP", "date"],
    );
    expect(shortLabel(keyword("Acme"))).toBe("kw: Acme");
  });
});

describe("gathered OCR values", () => {
  it("updates recall per page and lists pages in the order first seen, over several runs", () => {
    const first = gatherOcrRecall({}, [], [[3, 0.9], [1, 0.5]]);
    const second = gatherOcrRecall(first.recall, first.pages, [[1, 0.7], [8, 0.95]]);
    expect(second).toEqual({ recall: { 1: 0.7, 3: 0.9, 8: 0.95 }, pages: [3, 1, 8] });
  });

  it("asks a run with the cap lifted for the OCR'd pages, then the remaining ones, each once", () => {
    expect(overridePages([0, 4, 2], [2, 50, 51])).toEqual([0, 4, 2, 50, 51]);
  });

  it("counts a page both caps left once, and names as unread only pages no run recognized", () => {
    // Pages 60 and 61 were left by the OCR cap and, searched as text, by the cross-check cap too.
    expect(pagesLeftByTheCaps([60, 61], [55, 60, 61])).toEqual([60, 61, 55]);
    expect(pagesNotReadFromTheImage([61, 55, 60], [3, 60])).toEqual([55, 61]);
  });
});

describe("findings out of date", () => {
  const scanned = { keywords: ["Acme", "pear"], switches: DEFAULT_SWITCHES };
  it.each([
    ["the same keywords and switches", { keywords: ["Acme", "pear"], switches: DEFAULT_SWITCHES }, false],
    ["a keyword added", { keywords: ["Acme", "pear", "fig"], switches: DEFAULT_SWITCHES }, true],
    ["a keyword in another letter case", { keywords: ["acme", "pear"], switches: DEFAULT_SWITCHES }, true],
    ["the keywords in another order", { keywords: ["pear", "Acme"], switches: DEFAULT_SWITCHES }, true],
    ["a switch turned on", { keywords: ["Acme", "pear"], switches: { ...DEFAULT_SWITCHES, date: true } }, true],
  ])("with %s: %s", (_name, now, expected) => {
    expect(findingsOutOfDate(scanned, now)).toBe(expected);
  });

  it("never before a run", () => {
    expect(findingsOutOfDate(null, { keywords: ["x"], switches: DEFAULT_SWITCHES })).toBe(false);
  });
});
