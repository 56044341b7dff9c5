// Tests of the reading of the locale variables: when one locale serves every category.
#include "driver/locale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct locale_case {
  std::vector<const char *> env;
  bool one;          // every category gets the same locale
  const char *name;  // which, when `one`
};

TEST(OneLocaleForAll, ReadsTheVariablesAsTheCLibraryDoes) {
  const locale_case cases[] = {
      {{}, true, "C"},
      {{"HOME=/root", "LANG=C.UTF-8"}, true, "C.UTF-8"},
      {{"LANG=C.UTF-8", "LC_CTYPE=C.UTF-8", "LC_PAPER=C.UTF-8"}, true, "C.UTF-8"},
      {{"LANG=C.UTF-8", "LC_CTYPE=C"}, false, nullptr},
      {{"LC_IDENTIFICATION=C", "LANG=C.UTF-8"}, false, nullptr},
      // LC_ALL overrides every category's own variable.
      {{"LC_NUMERIC=de_DE.UTF-8", "LC_ALL=C.UTF-8"}, true, "C.UTF-8"},
      // An empty value counts as unset.
      {{"LC_ALL=", "LANG=C.UTF-8", "LC_COLLATE="}, true, "C.UTF-8"},
      {{"LC_ALL=", "LANG=C.UTF-8", "LC_MESSAGES=fr_FR.UTF-8"}, false, nullptr},
      {{"LANG=", "LC_TIME=C.UTF-8"}, false, nullptr},
      {{"LANG=", "LC_TIME=C"}, true, "C"},
      // Only the categories' variables count, and whole names only.
      {{"LANG=C.UTF-8", "LC_TERMINAL=iTerm2", "LC_CTYPEX=C", "LC_CTYPE"}, true, "C.UTF-8"},
      // The first entry of a name is the one that counts.
      {{"LANG=C.UTF-8", "LANG=C", "LC_CTYPE=C.UTF-8"}, true, "C.UTF-8"},
      {{"LANGUAGE=fr", "LANG=C.UTF-8"}, true, "C.UTF-8"},
  };
  for (const locale_case &c : cases) {
    std::vector<char *> env;
    std::string text;
    for (const char *e : c.env) {
      env.push_back(const_cast<char *>(e));
      text += std::string(e) + " ";
    }
    env.push_back(nullptr);
    const char *name = nullptr;
    EXPECT_EQ(one_locale_for_all(env.data(), &name), c.one) << text;
    if (c.one) {
      EXPECT_STREQ(name, c.name) << text;
    }
  }
}

}  // namespace
