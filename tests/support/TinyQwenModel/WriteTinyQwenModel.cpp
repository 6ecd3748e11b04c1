// Writes a tiny GGUF language model for the formatter tests: the Qwen2 architecture at a toy size
// with random weights, the real Qwen2 tokenizer vocabulary and a ChatML chat template.
//
//   write-tiny-qwen-model VOCAB.gguf OUT.gguf long|short
//
// The output bias steers the otherwise random model: end-of-generation tokens are strongly
// preferred wherever a grammar allows them, and among the other tokens "long" prefers long pieces
// (a grammar-bound text takes few tokens) and "short" prefers one-byte pieces (one token per
// byte), so that tests can drive the token budget either way.
#include <ggml.h>
#include <gguf.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Each attention head gets 64 / 4 = 16 values, so the embedding must stay divisible by the number
// of heads.
constexpr int embedding = 64;
constexpr int heads = 4;
constexpr int keyValueHeads = 2;
constexpr int feedForward = 128;
constexpr int blocks = 2;

// The "\n" escapes become real line breaks inside the template's quotes. A user message "Hi"
// renders as <|im_start|>user, a line break, Hi<|im_end|> and another line break.
constexpr const char* chatTemplate =
    "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\n' + message['content'] + "
    "'<|im_end|>' + '\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\n' }}{% endif %}";

// Only a piece that equals one of these markers counts, not one that merely contains it.
bool isEndOfGeneration(const std::string& piece) {
  return piece == "<|im_end|>" || piece == "<|endoftext|>";
}

// Length in bytes of a piece in the byte-level alphabet of the tokenizer (each byte is one code point).
int pieceBytes(const std::string& piece) {
  int count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, which leaves one count per
  // code point: "Ġa" is three bytes in the file but gives 2.
  for (unsigned char c : piece) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  // The count is checked first, so argv[3] is read only when it exists.
  if (argc != 4 || (std::strcmp(argv[3], "long") != 0 && std::strcmp(argv[3], "short") != 0)) {
    std::fprintf(stderr, "usage: %s VOCAB.gguf OUT.gguf long|short\n", argv[0]);
    return 2;
  }
  const bool preferLong = std::strcmp(argv[3], "long") == 0;

  // Only the metadata is needed here, so no tensor data is loaded and no ggml context is
  // requested.
  gguf_init_params vocabParams{.no_alloc = true, .ctx = nullptr};
  gguf_context* vocab = gguf_init_from_file(argv[1], vocabParams);
  if (vocab == nullptr) {
    std::fprintf(stderr, "cannot read the vocabulary %s\n", argv[1]);
    return 1;
  }
  const int64_t tokensKey = gguf_find_key(vocab, "tokenizer.ggml.tokens");
  if (tokensKey < 0) {
    std::fprintf(stderr, "%s holds no tokenizer\n", argv[1]);
    return 1;
  }
  // The vocabulary sets the size of both the token embedding and the output bias, so every token
  // id has a row and a bias.
  const int vocabSize = static_cast<int>(gguf_get_arr_n(vocab, tokensKey));

  gguf_context* out = gguf_init_empty();
  // The copy comes first, so that the settings below replace any of the same name from the
  // vocabulary file, the chat template included, while the tokenizer entries carry over.
  gguf_set_kv(out, vocab);
  gguf_set_val_str(out, "general.architecture", "qwen2");
  gguf_set_val_str(out, "general.name", "tiny-qwen2");
  gguf_set_val_u32(out, "general.file_type", 1);
  gguf_set_val_u32(out, "qwen2.context_length", 4096);
  gguf_set_val_u32(out, "qwen2.embedding_length", embedding);
  gguf_set_val_u32(out, "qwen2.block_count", blocks);
  gguf_set_val_u32(out, "qwen2.feed_forward_length", feedForward);
  gguf_set_val_u32(out, "qwen2.attention.head_count", heads);
  gguf_set_val_u32(out, "qwen2.attention.head_count_kv", keyValueHeads);
  gguf_set_val_f32(out, "qwen2.attention.layer_norm_rms_epsilon", 1e-6f);
  gguf_set_val_f32(out, "qwen2.rope.freq_base", 1000000.0f);
  gguf_set_val_str(out, "tokenizer.chat_template", chatTemplate);

  // With two key/value heads of 16 values each, keys and values are 32 wide.
  const int kvWidth = embedding / heads * keyValueHeads;
  // These terms mirror the `add` calls below, and a new tensor must be counted here too, because
  // the ggml context has a fixed size. The embedding is counted as 32-bit floats though it is
  // stored as F16, which leaves some room. The overhead for 64 tensors covers the 27 written: 12
  // in each of the two blocks and three outside them.
  const size_t weightCount = static_cast<size_t>(vocabSize) * embedding +
                             blocks * (3 * embedding + embedding * embedding * 2 + embedding * kvWidth * 2 +
                                       kvWidth * 2 + embedding * feedForward * 3) +
                             embedding + vocabSize;
  ggml_init_params tensorParams{
      .mem_size = weightCount * sizeof(float) + 64 * ggml_tensor_overhead(), .mem_buffer = nullptr, .no_alloc = false};
  ggml_context* tensors = ggml_init(tensorParams);

  // The fixed seed makes runs repeatable with the same standard library. All random tensors draw
  // from this one generator, so adding, removing or reordering one changes the weights of those
  // after it.
  std::mt19937 random(20240611);
  std::normal_distribution<float> weight(0.0f, 0.02f);
  // Creates a tensor, fills it from `value` by flat index and registers it for writing. In ggml
  // the first dimension runs fastest, so {embedding, vocabSize} stores one token's 64 values next
  // to each other.
  auto add = [&](const std::string& name, ggml_type type, std::vector<int64_t> shape, auto value) {
    ggml_tensor* tensor = type == GGML_TYPE_F16
                              ? ggml_new_tensor_2d(tensors, type, shape[0], shape[1])
                              : ggml_new_tensor(tensors, type, static_cast<int>(shape.size()), shape.data());
    ggml_set_name(tensor, name.c_str());
    const int64_t count = ggml_nelements(tensor);
    for (int64_t i = 0; i < count; ++i) {
      const float v = value(i);
      if (type == GGML_TYPE_F16)
        static_cast<ggml_fp16_t*>(tensor->data)[i] = ggml_fp32_to_fp16(v);
      else
        static_cast<float*>(tensor->data)[i] = v;
    }
    // The GGUF context refers to the tensor's data and does not copy it, so `tensors` must live
    // until the file is written.
    gguf_add_tensor(out, tensor);
  };
  auto randomWeight = [&](int64_t) { return weight(random); };
  auto one = [](int64_t) { return 1.0f; };

  add("token_embd.weight", GGML_TYPE_F16, {embedding, vocabSize}, randomWeight);
  for (int b = 0; b < blocks; ++b) {
    const std::string block = "blk." + std::to_string(b) + ".";
    // Norm weights of one leave the normalised values unscaled.
    add(block + "attn_norm.weight", GGML_TYPE_F32, {embedding}, one);
    add(block + "attn_q.weight", GGML_TYPE_F32, {embedding, embedding}, randomWeight);
    add(block + "attn_k.weight", GGML_TYPE_F32, {embedding, kvWidth}, randomWeight);
    add(block + "attn_v.weight", GGML_TYPE_F32, {embedding, kvWidth}, randomWeight);
    add(block + "attn_q.bias", GGML_TYPE_F32, {embedding}, randomWeight);
    add(block + "attn_k.bias", GGML_TYPE_F32, {kvWidth}, randomWeight);
    add(block + "attn_v.bias", GGML_TYPE_F32, {kvWidth}, randomWeight);
    add(block + "attn_output.weight", GGML_TYPE_F32, {embedding, embedding}, randomWeight);
    add(block + "ffn_norm.weight", GGML_TYPE_F32, {embedding}, one);
    add(block + "ffn_gate.weight", GGML_TYPE_F32, {embedding, feedForward}, randomWeight);
    add(block + "ffn_up.weight", GGML_TYPE_F32, {embedding, feedForward}, randomWeight);
    add(block + "ffn_down.weight", GGML_TYPE_F32, {feedForward, embedding}, randomWeight);
  }
  add("output_norm.weight", GGML_TYPE_F32, {embedding}, one);
  // The flat index of this one-dimensional tensor is the token id, so `vocab` must still be open
  // here. A three-byte piece gets 3 with "long" and -3 with "short", far more than the random
  // weights, which spread by about 0.02.
  add("output.bias", GGML_TYPE_F32, {vocabSize}, [&](int64_t token) {
    const std::string piece = gguf_get_arr_str(vocab, tokensKey, static_cast<size_t>(token));
    if (isEndOfGeneration(piece)) return 100.0f;
    const float bytes = static_cast<float>(pieceBytes(piece));
    return preferLong ? bytes : -bytes;
  });

  // The last argument asks for the tensor data as well as the metadata.
  const bool written = gguf_write_to_file(out, argv[2], false);
  ggml_free(tensors);
  gguf_free(out);
  gguf_free(vocab);
  // The contexts are released before this check, so a failed write frees them too.
  if (!written) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
