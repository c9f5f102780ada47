// The cloud key store: what a key file must be before it is used, the steps of a rotation, and
// the bounded log of refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/com/cloud_key.h"
#include "platform/com/refusal_log.h"
#include "tests/support/machine_root.h"

namespace {

using com::KeyStatus;

// A failed EXPECT does not end the test, so a key that could not be made shows up again in the
// caller's own checks.
std::string NewKey() {
  std::string pem;
  EXPECT_EQ(com::GenerateKey(&pem), KeyStatus::kOk);
  return pem;
}

// The result of mkdir is not checked, so a folder already there would be taken with its contents.
// Each call therefore passes a name no other call uses.
std::string FreshFolder(const std::string& name) {
  const std::string folder = testsupport::TestMachineRoot() + "/" + name;
  mkdir(folder.c_str(), 0700);
  return folder;
}

std::string Fingerprint(const std::string& pem) {
  com::CloudKey key;
  EXPECT_EQ(com::ParseKey(pem, &key), KeyStatus::kOk);
  return key.fingerprint;
}

// Lists the keys in ring order, the current one first. A ring that does not load gives an empty
// list, so comparing with an expected non-empty list also catches a failed load.
std::vector<std::string> Fingerprints(const std::string& folder) {
  com::KeyRing ring;
  std::vector<std::string> held;
  if (com::LoadKeyRing(folder, &ring) != KeyStatus::kOk) return held;
  for (const com::CloudKey& key : ring.keys) held.push_back(key.fingerprint);
  return held;
}

TEST(CloudKeyTest, AKeyIsAPrivateKeyWithItsOwnCertificateUnderANameOfItsOwn) {
  const std::string first = NewKey();
  com::CloudKey a;
  com::CloudKey b;
  ASSERT_EQ(com::ParseKey(first, &a), KeyStatus::kOk);
  ASSERT_EQ(com::ParseKey(NewKey(), &b), KeyStatus::kOk);
  EXPECT_EQ(a.fingerprint.size(), 64u);
  EXPECT_NE(a.fingerprint, b.fingerprint);
  EXPECT_NE(a.name, b.name);
  // Paired below with the certificate of `a`: both halves are well formed, and only the mismatch
  // between them can make the parse fail.
  const std::string otherPrivate = b.privatePem;
  const struct {
    const char* what;
    std::string pem;
  } malformed[] = {
      {"nothing", ""},
      {"a certificate alone", a.certPem},
      {"a private key alone", a.privatePem},
      {"a certificate of another key", otherPrivate + a.certPem},
      {"a cut file", first.substr(0, first.size() / 2)},
  };
  for (const auto& c : malformed) {
    com::CloudKey parsed;
    EXPECT_EQ(com::ParseKey(c.pem, &parsed), KeyStatus::kMalformed) << c.what;
  }
}

TEST(CloudKeyTest, AKeyFileThatOthersCouldReadOrThatIsALinkIsNotUsed) {
  const std::string folder = FreshFolder("unsafe");
  ASSERT_EQ(com::InstallOnlyKey(folder, NewKey()), KeyStatus::kOk);
  const std::string file = com::CurrentKeyFile(folder);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  com::CloudKey key;
  EXPECT_EQ(com::ReadKeyFile(file, &key), KeyStatus::kOk);
  // Group read is the only bit added to 0600, and it is enough to have the file refused.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  EXPECT_EQ(com::ReadKeyFile(file, &key), KeyStatus::kUnsafe);
  // The mode goes back to 0600 so that the link below points at a usable key: the refusal then
  // comes from the link and not from its target's mode.
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  const std::string link = FreshFolder("linked");
  ASSERT_EQ(symlink(file.c_str(), com::CurrentKeyFile(link).c_str()), 0);
  com::KeyRing ring;
  EXPECT_EQ(com::LoadKeyRing(link, &ring), KeyStatus::kUnsafe);
  // A folder without a key is told apart from one whose key is refused.
  EXPECT_EQ(com::LoadKeyRing(FreshFolder("empty"), &ring), KeyStatus::kMissing);
}

TEST(CloudKeyTest, ARotationKeepsThePreviousKeyUntilItIsFinished) {
  const std::string folder = FreshFolder("rotation");
  const std::string a = NewKey();
  const std::string b = NewKey();
  ASSERT_EQ(com::InstallOnlyKey(folder, a), KeyStatus::kOk);
  EXPECT_EQ(Fingerprints(folder), std::vector<std::string>{Fingerprint(a)});
  ASSERT_EQ(com::InstallNextKey(folder, b), KeyStatus::kOk);
  EXPECT_EQ(Fingerprints(folder), (std::vector<std::string>{Fingerprint(b), Fingerprint(a)}));
  // `b` is current already. Moving it to the previous place as on a real rotation would give b, b
  // and lose `a`, which nodes not yet rotated still use.
  ASSERT_EQ(com::InstallNextKey(folder, b), KeyStatus::kOk);
  EXPECT_EQ(Fingerprints(folder), (std::vector<std::string>{Fingerprint(b), Fingerprint(a)}))
      << "taking the current key again lost the previous one";
  // Taken before the drop: the current key stays `b` throughout, so the stamp has to reflect the
  // previous key as well.
  const std::string before = com::KeyRingStamp(folder);
  ASSERT_EQ(com::DropPreviousKey(folder), KeyStatus::kOk);
  EXPECT_EQ(Fingerprints(folder), std::vector<std::string>{Fingerprint(b)});
  EXPECT_NE(com::KeyRingStamp(folder), before);
  // The ring is now a, b. Installing `a` as the only key must remove `b` even though `a` is
  // current already.
  ASSERT_EQ(com::InstallNextKey(folder, a), KeyStatus::kOk);
  ASSERT_EQ(com::InstallOnlyKey(folder, a), KeyStatus::kOk);
  EXPECT_EQ(Fingerprints(folder), std::vector<std::string>{Fingerprint(a)}) << "a new cloud kept an old key";
}

TEST(RefusalLogTest, AFewLinesAWindowThenTheCountWithTheNextWindowsFirst) {
  // The log reads this clock by reference, so moving `now` on by a window below needs no sleeping.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::vector<std::string> lines;
  com::RefusalLog log([&](const std::string& line) { lines.push_back(line); }, [&] { return now; });
  // The clock stands still, so all 1000 fall in one window. The 995 expected below is 1000 less
  // the lines written, so it holds only while kLinesPerWindow is 5.
  for (int i = 0; i < 1000; ++i) log.Note("refused " + std::to_string(i));
  EXPECT_EQ(lines.size(), com::RefusalLog::kLinesPerWindow);
  now += com::RefusalLog::kWindow;
  log.Note("refused again");
  // Two more lines from one Note: the count of what was held back, at index kLinesPerWindow, then
  // the new refusal itself.
  ASSERT_EQ(lines.size(), com::RefusalLog::kLinesPerWindow + 2);
  EXPECT_NE(lines[com::RefusalLog::kLinesPerWindow].find("995 more refusals"), std::string::npos)
      << lines[com::RefusalLog::kLinesPerWindow];
  EXPECT_EQ(lines.back(), "refused again");
}

}  // namespace
