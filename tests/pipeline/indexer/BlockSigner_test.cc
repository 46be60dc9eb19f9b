#include "pipeline/indexer/BlockSigner.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace {

// A fresh RSA key as PEM text.
Str makeKeyPem() {
  EVP_PKEY* k = EVP_RSA_gen(1024);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  Str pem(std::string(data, size_t(n)));
  BIO_free(bio);
  EVP_PKEY_free(k);
  return pem;
}

TEST(BlockSigner, HashIsTruncatedSha256InBase64) {
  // SHA-256("abc") = ba7816bf 8f01cfea 414140de 5dae2223 b00361a3 ...; its
  // first 20 bytes in Base64:
  EXPECT_EQ(BlockSigner::hash20("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaM=");
  EXPECT_EQ(BlockSigner::eventHash("abc", "given"), "given");
  EXPECT_EQ(BlockSigner::eventHash("", ""), "");
}

TEST(BlockSigner, BlocksFillPerSourceAndFlushPartials) {
  BlockSigner s(3);
  BlockSigner::Block full;
  EXPECT_FALSE(s.add("a", "1:0", "h0", full));
  EXPECT_FALSE(s.add("b", "1:1", "h1", full));
  EXPECT_FALSE(s.add("a", "1:2", "h2", full));
  ASSERT_TRUE(s.add("a", "1:3", "h3", full));
  EXPECT_EQ(full.source, "a");
  EXPECT_EQ(full.addresses, "1:0 1:2 1:3 ");
  EXPECT_EQ(full.hashes, "h0 h2 h3 ");
  EXPECT_EQ(full.count, 3u);
  EXPECT_EQ(full.signature, BlockSigner::hash20("h0 h2 h3 "));
  std::vector<BlockSigner::Block> rest = s.flush();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].source, "b");
  EXPECT_TRUE(s.flush().empty());
}

// Builds a block of three events and checks each verdict, unkeyed and keyed.
TEST(BlockSigner, VerifyAcceptsTheTextAndRejectsAFlippedByte) {
  Str pem = makeKeyPem();
  for (bool keyed : {false, true}) {
    BlockSigner s(3);
    if (keyed) {
      ASSERT_TRUE(s.setPrivateKeyText(StrSegment(pem)));
    }
    const char* raws[] = {"first event", "second event", "third event"};
    BlockSigner::Block block;
    for (int i = 0; i < 3; ++i) s.add("src", Str::fromFormat("7:%d", i * 4), BlockSigner::hash20(raws[i]), block);
    ASSERT_EQ(block.count, 3u);
    if (keyed) {
      EXPECT_NE(block.signature, BlockSigner::hash20(StrSegment(block.hashes)));
    }
    EXPECT_EQ(s.verify(block, "7:4", BlockSigner::hash20("second event")), BlockSigner::kValid);
    EXPECT_EQ(s.verify(block, "7:4", BlockSigner::hash20("second evenT")), BlockSigner::kTampered);
    EXPECT_EQ(s.verify(block, "7:5", BlockSigner::hash20("second event")), BlockSigner::kCantValidate);

    BlockSigner::Block forged = block;  // a hash changed to match changed text
    forged.hashes.replace(forged.hashes.find(BlockSigner::hash20("third event")), 28,
                          BlockSigner::hash20("third evenT"));
    EXPECT_EQ(s.verify(forged, "7:8", BlockSigner::hash20("third evenT")), BlockSigner::kTampered);
    BlockSigner::Block badSig = block;
    badSig.signature[3] ^= 1;
    EXPECT_EQ(s.verify(badSig, "7:0", BlockSigner::hash20("first event")), BlockSigner::kTampered);
  }
}

TEST(BlockSigner, KeyLoadingRefusesWhatIsNotAnRsaPrivateKey) {
  BlockSigner s(1);
  EXPECT_FALSE(s.setPrivateKeyText("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n"));
  EXPECT_FALSE(s.setPrivateKey("/nonexistent/key.pem"));
  EXPECT_FALSE(s.hasKey());
}

}  // namespace
