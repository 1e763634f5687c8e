/*
 * Signs an application bundle and later checks it by rebuilding the same text on both sides. The
 * manifest walks the bundle and turns its entries into sorted lines under the signer's names.
 * sign_bundle signs that text and stores the names and the hex signature in the signature folder;
 * verify_bundle reads them back, compares the names, rebuilds the text and checks it against the
 * anchor key. A change to the manifest's format therefore invalidates signatures made before it.
 */
#include "platform/bundle_signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace bx::platform {

namespace {

namespace fs = std::filesystem;

constexpr char kSignatureFile[] = "Contents/_CodeSignature/signature";
constexpr char kSignatureFolder[] = "Contents/_CodeSignature";

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The high four bits come first, so byte 0xaf becomes "af"; unhex reads pairs in the same order.
std::string hex(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

// Takes lowercase digits, the form hex writes; an odd length or any other character, capitals
// included, gives nothing. An empty text gives an empty vector, so callers check the length they
// need.
std::optional<std::vector<uint8_t>> unhex(std::string_view s) {
  if (s.size() % 2) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2) {
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    const int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "4b", hi is 4 and lo is 11, which gives 4 * 16 + 11 = 75.
    out.push_back(uint8_t(hi * 16 + lo));
  }
  return out;
}

// A running SHA-256 over one input: add the pieces in order, then call hex_digest once, since it
// finalizes the context. Another input needs a new object.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void add(const void* p, size_t n) { EVP_DigestUpdate(ctx_.get(), p, n); }
  std::string hex_digest() {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), d, &n);
    return hex(d, n);
  }

 private:
  MdCtx ctx_;
};

Result<std::string, std::string> file_digest(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return err("cannot read " + p.string());
  Sha256 h;
  // The last read usually comes up short and fails the stream, but gcount still reports its bytes,
  // so they are hashed before the loop stops. A file of 70000 bytes is fed as 65536 and then 4464.
  std::vector<char> buf(1 << 16);
  while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0) h.add(buf.data(), size_t(in.gcount()));
  // Reaching the end sets the fail state as well; bad() singles out a real read error.
  if (in.bad()) return err("cannot read " + p.string());
  return h.hex_digest();
}

// The text the signature covers: the signer's names, then one line per entry
// of the bundle in path order.
Result<std::string, std::string> manifest(const std::string& bundle, const BundleRequirement& who) {
  std::error_code ec;
  const fs::path root(bundle);
  if (!fs::is_directory(root, ec)) return err("not a bundle folder: " + bundle);
  std::vector<std::pair<std::string, std::string>> lines;  // path, line
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // Paths are taken relative to the bundle, so a signed bundle can be moved to another folder
    // and still verify.
    const std::string rel = fs::relative(it->path(), root, ec).generic_string();
    if (rel == kSignatureFolder) {
      // The signature is written after the text is signed, so neither this folder nor its contents
      // can be part of that text.
      it.disable_recursion_pending();
      continue;
    }
    // Line breaks separate the entries, so a name holding one would make the text ambiguous.
    if (rel.find('\n') != std::string::npos) return err("a file name holds a line break");
    // This describes a link itself, not its target. A link is recorded by the digest of its target
    // path, and the target is not read through it.
    const fs::file_status st = it->symlink_status(ec);
    if (fs::is_symlink(st)) {
      Sha256 h;
      const std::string target = fs::read_symlink(it->path(), ec).string();
      h.add(target.data(), target.size());
      lines.emplace_back(rel, "link " + h.hex_digest() + " " + rel);
    } else if (fs::is_directory(st)) {
      lines.emplace_back(rel, "dir - " + rel);
    } else if (fs::is_regular_file(st)) {
      auto d = file_digest(it->path());
      if (!d) return err(std::move(d).error());
      lines.emplace_back(rel, "file " + *d + " " + rel);
    } else {
      return err("unsupported entry " + rel);
    }
  }
  if (ec) return err("cannot list the bundle: " + ec.message());
  // Directory iteration has no specified order; sorting lets signer and verifier arrive at
  // identical text.
  std::sort(lines.begin(), lines.end());
  std::string text = "bx-bundle-signature 1\nidentifier " + who.identifier + "\nteam " + who.team + "\n";
  for (const auto& [path, line] : lines) text += line + "\n";
  return text;
}

struct SignatureFile {
  BundleRequirement who;
  std::vector<uint8_t> signature;
};

// Splits each line at its first space, so values may hold spaces. Keys may come in any order, and
// a repeated key takes its last value; a line without a space or with an unknown key refuses the
// whole file.
std::optional<SignatureFile> read_signature_file(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  SignatureFile f;
  std::string line;
  std::optional<std::vector<uint8_t>> sig;
  while (std::getline(in, line)) {
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, sp), value = line.substr(sp + 1);
    if (key == "identifier") f.who.identifier = value;
    else if (key == "team") f.who.team = value;
    else if (key == "signature") sig = unhex(value);
    else return std::nullopt;
  }
  // Hex that does not decode leaves sig empty and is refused here together with missing lines. An
  // Ed25519 signature is 64 bytes long.
  if (!sig || sig->size() != 64 || f.who.identifier.empty() || f.who.team.empty()) return std::nullopt;
  f.signature = std::move(*sig);
  return f;
}

bool plain_text(std::string_view s) {
  return !s.empty() && s.find_first_of("\"\\\n") == std::string_view::npos;
}

}  // namespace

std::string requirement_text(const BundleRequirement& r) {
  return "anchor trusted and identifier \"" + r.identifier + "\" and certificate leaf[subject.OU] = \"" + r.team +
         "\"";
}

std::optional<BundleRequirement> parse_requirement(std::string_view text) {
  constexpr std::string_view head = "anchor trusted and identifier \"";
  constexpr std::string_view middle = "\" and certificate leaf[subject.OU] = \"";
  if (text.substr(0, head.size()) != head || text.empty() || text.back() != '"') return std::nullopt;
  // Drops the head and the closing quote. For a text that is just the head, the count wraps around
  // and substr clamps it to the empty rest, which then fails for lack of the middle part.
  text = text.substr(head.size(), text.size() - head.size() - 1);
  const size_t m = text.find(middle);
  if (m == std::string_view::npos) return std::nullopt;
  BundleRequirement r{std::string(text.substr(0, m)), std::string(text.substr(m + middle.size()))};
  // Values that requirement_text would write without escaping, but that could not be read back
  // unambiguously, are refused here.
  if (!plain_text(r.identifier) || !plain_text(r.team)) return std::nullopt;
  return r;
}

std::optional<PublicKey> parse_public_key(std::string_view hex_text) {
  auto bytes = unhex(hex_text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  PublicKey k;
  std::copy(bytes->begin(), bytes->end(), k.begin());
  return k;
}

Result<void, std::string> sign_bundle(const std::string& bundle, const BundleRequirement& who,
                                      const std::string& private_key_pem) {
  FILE* f = std::fopen(private_key_pem.c_str(), "r");
  if (!f) return err("cannot read the key " + private_key_pem);
  Pkey key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), &EVP_PKEY_free);
  std::fclose(f);
  if (!key) return err(std::string("not a private key: ") + private_key_pem);
  std::error_code ec;
  // An earlier signature is removed first, so signing again starts afresh.
  fs::remove_all(fs::path(bundle) / kSignatureFolder, ec);
  auto text = manifest(bundle, who);
  if (!text) return err(std::move(text).error());
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t sig_len = sizeof sig;
  // Ed25519 does its own hashing: the digest argument must be null, and the whole text goes
  // through one call instead of updates.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &sig_len, reinterpret_cast<const unsigned char*>(text->data()), text->size()) != 1)
    return err(std::string("the key cannot sign"));
  fs::create_directories(fs::path(bundle) / kSignatureFolder, ec);
  std::ofstream out(fs::path(bundle) / kSignatureFile);
  out << "identifier " << who.identifier << "\nteam " << who.team << "\nsignature " << hex(sig, sig_len) << "\n";
  if (!out.flush()) return err(std::string("cannot write the signature"));
  return Ok{};
}

Result<void, std::string> verify_bundle(const std::string& bundle, const BundleRequirement& required,
                                        const PublicKey& anchor) {
  const fs::path file = fs::path(bundle) / kSignatureFile;
  std::error_code ec;
  if (!fs::exists(file, ec)) return err(std::string("the bundle is not signed"));
  auto sig = read_signature_file(file);
  if (!sig) return err(std::string("the bundle's signature is malformed"));
  // Comparing names first gives a precise message, but proves nothing yet: the names count once
  // the signature over the text that contains them matches.
  if (sig->who.identifier != required.identifier)
    return err("the bundle is signed as \"" + sig->who.identifier + "\", not \"" + required.identifier + "\"");
  if (sig->who.team != required.team)
    return err("the bundle is signed by team \"" + sig->who.team + "\", not \"" + required.team + "\"");
  auto text = manifest(bundle, sig->who);
  if (!text) return err(std::move(text).error());
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, anchor.data(), anchor.size()), &EVP_PKEY_free);
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!key || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), sig->signature.data(), sig->signature.size(),
                       reinterpret_cast<const unsigned char*>(text->data()), text->size()) != 1)
    return err(std::string("the signature does not match the bundle's contents and trusted signer"));
  return Ok{};
}

}  // namespace bx::platform
