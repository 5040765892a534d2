#include "platform/locale/CLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/archive/Archive.h"
#include "station/UtcTime.h"
#include "tests/platform/TempFolder.h"

namespace {

// A comma-decimal locale: the system's de_DE.UTF-8 when it is installed,
// else one compiled into a temporary folder with localedef (package
// "locales") and found through LOCPATH.
class CommaLocaleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempFolder;
    if (std::setlocale(LC_ALL, "de_DE.UTF-8")) {
      s_available = true;
    } else {
      std::string cmd = "localedef -i de_DE -f UTF-8 '" + (*s_dir / "de_DE.UTF-8") + "' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) == 0) {
        setenv("LOCPATH", s_dir->path().c_str(), 1);
        s_available = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
      }
    }
    std::setlocale(LC_ALL, "C");
  }
  static void TearDownTestSuite() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    delete s_dir;
  }
  void SetUp() override {
    if (!s_available) GTEST_SKIP() << "no de_DE.UTF-8 locale and localedef could not make one";
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }

  static std::string printed(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
  }

  static inline TempFolder* s_dir = nullptr;
  static inline bool s_available = false;
};

TEST_F(CommaLocaleTest, NumbersAndTimesFormatAsInTheCLocale) {
  ASSERT_EQ(printed(1.5), "1,50");  // the locale really is comma-decimal
  // Time texts never follow the user's locale, even before the rule applies.
  CUtcTime t(CUtcTime::SecondsFromUtcDate(2026, 12, 12, 14, 5, 9));
  EXPECT_EQ(t.FormatUtc("%a, %d %b %Y %H:%M:%S"), "Sat, 12 Dec 2026 14:05:09");
  EXPECT_EQ(t.FormatUtc("%c"), "Sat Dec 12 14:05:09 2026");

  ApplyCLocaleForNumbersAndTimes();
  EXPECT_EQ(printed(1.5), "1.50");
  EXPECT_EQ(std::to_string(2.25), "2.250000");
  EXPECT_EQ(std::strtod("3.75", nullptr), 3.75);
  char day[32];
  std::tm tm{};
  ASSERT_TRUE(t.GetUtcTm(&tm));
  std::strftime(day, sizeof day, "%A %B", &tm);
  EXPECT_STREQ(day, "Saturday December");
  // Texts and collation keep the user's locale.
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "de_DE.UTF-8");

  // The archive's numbers are binary and never touched by the locale.
  CArchive ar;
  ar << 1.5 << 2.5f;
  CArchive in(ar.Buffer());
  double d = 0;
  float f = 0;
  in >> d >> f;
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(f, 2.5f);
}

}  // namespace
