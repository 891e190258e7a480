// "tool_query": the checks, the handler of the window's kind, the gate of three per window, cancels
// and the addresses of the files an answer names.
#include "tool_fixture.h"

#include <barrier>
#include <future>

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::ToolWindowTest;

TEST(CheckQueryArgs, OpAndArgsLimits) {
  // The text {"k":""} takes 8 characters, so 65,528 letters make exactly 65,536, the largest size
  // allowed. One letter more gives the 65,537 of the error message.
  json exact = {{"k", std::string(65'536 - 8, 'a')}};
  ASSERT_EQ(exact.dump().size(), 65'536u);
  json over = {{"k", std::string(65'536 - 7, 'a')}};
  // An empty want means that the query is accepted. Null args pass like an object, while an array
  // or a number is refused. The op may have up to 32 characters, and a refused one is quoted in
  // the message with its quotes, backslashes and line breaks escaped.
  struct Case {
    std::string op;
    json args;
    std::optional<std::string> want;
  } cases[] = {
      {std::string(32, 'a'), json::object(), std::nullopt},
      {"thumb_2", nullptr, std::nullopt},
      {std::string(33, 'a'), json::object(), "Unknown query.\nop \"" + std::string(33, 'a') + "\""},
      {"", json::object(), "Unknown query.\nop \"\""},
      {"Probe", json::object(), "Unknown query.\nop \"Probe\""},
      {"a\"b\\c\n", json::object(), "Unknown query.\nop \"a\\\"b\\\\c\\n\""},
      {"probe", json::array(), "The request was not understood.\nargs is not an object"},
      {"probe", 5, "The request was not understood.\nargs is not an object"},
      {"probe", exact, std::nullopt},
      {"probe", over, "The request is too big.\nargs 65537 bytes"},
      {"probe", {{"times", json(std::vector<int>(501, 0))}}, "Too many items to save.\ntimes: 501 (at most 500)"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_query_args(c.op, c.args), c.want) << c.op;
}

TEST(AddFileUrls, NamesInTheCacheGetAddresses) {
  const std::string origin = "http://127.0.0.1:1/t";
  // Addresses are added at every depth, through arrays too, and an old "url" is overwritten. The
  // outer "url" holds an object whose "file" would be refused, so the call succeeds only because
  // that object is replaced and not checked.
  json value = {{"thumbs", {{{"file", "thumbs\\p 1.png"}}, {{"file", "b.png"}, {"url", "old"}}}},
                {"file", "a.png"},
                {"url", {{"file", 5}}}};
  EXPECT_EQ(add_file_urls(value, origin), std::nullopt);
  EXPECT_EQ(value["url"], origin + "/cache/a.png");
  EXPECT_EQ(value["thumbs"][0]["url"], origin + "/cache/thumbs/p%201.png");
  EXPECT_EQ(value["thumbs"][1]["url"], origin + "/cache/b.png");
  json bad = {{"file", 5}};
  EXPECT_EQ(add_file_urls(bad, origin), "Something went wrong.\nfile is not a string");
  json outside = json::array({{{"file", "C:/x.png"}}});
  EXPECT_EQ(add_file_urls(outside, origin), "Something went wrong.\nengine returned an unsafe file name \"C:/x.png\"");
  // A value that is neither object nor array has nothing to name and passes unchanged.
  json plain = "text";
  EXPECT_EQ(add_file_urls(plain, origin), std::nullopt);

  // A whole path inside the session's cache becomes its name there; one outside stays refused.
  json whole = {{"file", "/state/cache/4/thumb-0-1.png"}, {"more", {{"file", "/state/cache/4/../5/x.png"}}}};
  // The second path begins with the cache folder as text but climbs out of it through "..", so
  // comparing prefixes alone would not do.
  EXPECT_EQ(add_file_urls(whole, origin, "/state/cache/4"),
            "Something went wrong.\nengine returned an unsafe file name \"/state/cache/4/../5/x.png\"");
  // The call failed, yet the outer entry is already rewritten: the value is changed in place and
  // not restored on an error.
  EXPECT_EQ(whole["file"], "thumb-0-1.png");
  EXPECT_EQ(whole["url"], origin + "/cache/thumb-0-1.png");
}

struct QueryTest : ToolWindowTest {
  // Opens a window on one new file whose extension fits the kind; a kind other than image, sheet
  // or slides gets a docx. Only the tool's name varies, its second argument stays "photo-crop".
  std::string window(FileKind kind = FileKind::image, const std::string& tool = "Crop") {
    return open(tool, "photo-crop", kind, {make_file(std::string("a.") + std::string(kind == FileKind::image ? "jpg" : kind == FileKind::sheet ? "xlsx" : kind == FileKind::slides ? "pptx" : "docx"))});
  }
};

TEST_F(QueryTest, AnswersThroughTheFamilyWithAddresses) {
  std::string label = window();
  fs::path cache = session(label).cache_dir;
  // The returned handler runs after this choosing function has ended, so what it captures by
  // reference must be the test's own locals, such as cache, and not the parameters here.
  set_query_handler_choice([&](FileKind kind, std::string_view) -> QueryHandler {
    EXPECT_EQ(kind, FileKind::image);
    return [&](std::string_view op, const std::vector<fs::path>& inputs, const json& args, const fs::path& folder,
               const CancelFlag&) -> Result<json> {
      EXPECT_EQ(folder, cache);
      EXPECT_EQ(inputs.size(), 1u);
      // An exception must not leave the command: it comes back as the "query panicked" error
      // checked below.
      if (op == "boom") throw std::runtime_error("boom");
      // Handing the args back lets the test see that a null reaches the handler as null.
      return json{{"file", "proxy.png"}, {"args", args}};
    };
  });
  auto answer = run_tool_query_command(label, "proxy", nullptr);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["url"], file_server_origin(session(label).token) + "/cache/proxy.png");
  EXPECT_TRUE((*answer)["args"].is_null());
  EXPECT_EQ(run_tool_query_command(label, "boom", json::object()).error(), "Something went wrong.\nquery panicked");
  EXPECT_EQ(run_tool_query_command(label, "Bad", json::object()).error(), "Unknown query.\nop \"Bad\"");
  // Every one of the three queries is logged, also the one that threw and the one refused by the
  // check. The last never reached a handler, hence its 0 ms.
  auto logged = desktop.logs("editor_query");
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0]["ok"], true);
  EXPECT_FALSE(logged[0].contains("error"));
  EXPECT_EQ(logged[2]["ms"], 0);
  // The cancel flags are removed on every way out, including the exception.
  EXPECT_TRUE(session(label).query_flags.empty());
  EXPECT_EQ(run_tool_query_command("tool-50", "probe", nullptr).error(), kEditorClosed);
}

TEST_F(QueryTest, TheRefusingFamilies) {
  // For sheets the answer depends on the tool as well as the kind: PDF answers like a document,
  // Compress does not.
  struct Case {
    FileKind kind;
    std::string tool, want;
  } cases[] = {
      {FileKind::doc, "Compress", "probe is not available for documents."},
      {FileKind::sheet, "PDF", "probe is not available for documents."},
      {FileKind::sheet, "Compress", "This file has no editor.\nunknown query probe for quorla-data"},
      {FileKind::slides, "Compress", "probe is not available for slides."},
  };
  for (const auto& c : cases) {
    std::string label = window(c.kind, c.tool);
    EXPECT_EQ(run_tool_query_command(label, "probe", nullptr).error(), c.want) << c.tool;
  }
}

TEST_F(QueryTest, AFourthQueryWaitsAndACancelReachesAWaitingOne) {
  std::string label = window();
  std::string other = open("Crop", "photo-crop", FileKind::image, {make_file("z.jpg")});
  // A shared future lets the three slow handlers wait for the same single release.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // started counts every handler entered, running only the slow ones still inside.
  std::atomic<int> running{0}, started{0};
  set_query_handler_choice([&](FileKind, std::string_view) -> QueryHandler {
    return [&](std::string_view op, const std::vector<fs::path>&, const json&, const fs::path&,
               const CancelFlag&) -> Result<json> {
      ++started;
      if (op == "quick") return json("quick");
      ++running;
      released.wait();
      --running;
      return json("slow");
    };
  });
  std::vector<std::future<Result<json>>> slow;
  // The async policy is needed: a deferred call would not start until get(), and the three places
  // would never fill.
  for (int i = 0; i < 3; ++i)
    slow.push_back(std::async(std::launch::async, [&] { return run_tool_query_command(label, "slow", nullptr); }));
  // The fourth query may start only once all places are taken, or it could slip into a free one
  // and finish.
  ASSERT_TRUE(testing::eventually([&] { return running == 3; }));
  auto fourth = std::async(std::launch::async, [&] { return run_tool_query_command(label, "quick", nullptr); });
  // Another window's query is not held up.
  EXPECT_EQ(*run_tool_query_command(other, "quick", nullptr), json("quick"));
  // Gives a fourth query that wrongly passed the gate the time to show up in started.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(started, 4);  // three slow ones and the other window's
  // Three running and one waiting: a query registers its flag before it gets a place, which is how
  // a cancel can reach it.
  EXPECT_EQ(session(label).query_flags.size(), 4u);

  auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(cancel_tool_jobs(label));
  // The slow handlers are still blocked here, so the fourth can return only through the cancel,
  // not because a place came free.
  auto answer = fourth.get();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::milliseconds(3000));
  EXPECT_EQ(answer.error(), "Cancelled.");
  release.set_value();
  // The cancel set their flags too, but these handlers ignore them, and an answer that arrives is
  // still passed on.
  for (auto& f : slow) EXPECT_EQ(*f.get(), json("slow"));
  EXPECT_TRUE(session(label).query_flags.empty());
  // A later query gets a fresh flag and runs.
  EXPECT_EQ(*run_tool_query_command(label, "quick", nullptr), json("quick"));
}

}  // namespace
}  // namespace quorla
