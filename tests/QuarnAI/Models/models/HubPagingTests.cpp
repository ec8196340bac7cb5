/*
 * Checks that a repository listing split over several pages is noticed and refused. The first test
 * covers the detection in the Link header alone; the others go through the hub fixture and the
 * real listing and download calls.
 */
#include <gtest/gtest.h>

#include "ModelStoreTestSupport.h"
#include "QuarnAI/Models/HuggingFace.h"
#include "QuarnAI/Models/ModelStore.h"

namespace modelstoretest {
namespace {

using namespace quarn;

const std::string kPagedRepo = "org/paged";
const std::string kPagedMessage = "Hugging Face의 org/paged 목록이 여러 쪽으로 나뉘어 와서 전부 받을 수 없다";

TEST(HubLinkHeader, FindsANextPageAmongTheLinks) {
    struct Case {
        std::string header;
        bool next;
    };
    for (const auto& [header, next] : std::vector<Case>{
             {R"(<https://huggingface.co/api/models/a/b/tree/main?cursor=x>; rel="next")", true},
             {R"(<https://h/first>; rel="first", <https://h/next>; rel="next")", true},
             {R"(<https://h/x>;REL="Next")", true},
             {R"(<https://h/x>; rel=next)", true},
             {R"(<https://h/prev>; rel="prev")", false},
             {"", false},
         }) {
        EXPECT_EQ(HuggingFace::hasNextPage(header), next) << header;
    }
}

TEST_F(ModelStoreTest, TheTopLevelListingHoldsNoFolderContents) {
    hub.addRepo("org/model",
                {{"config.json", "{}", false}, {"sub/weights.bin", "abc"}, {"sub/more/x", "1", false}});
    // Only config.json lies at the top; the default depth below also finds the two files under
    // sub.
    auto top = HuggingFace::files("org/model", CancelToken::current(), HuggingFace::Depth::topLevel);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].path, "config.json");
    EXPECT_EQ(HuggingFace::files("org/model").size(), 3u);
}

TEST_F(ModelStoreTest, APagedListingIsRefusedNotTakenForTheWhole) {
    hub.addRepo(kPagedRepo, {{"a.bin", "1", false}, {"b.bin", "2", false}, {"c.bin", "3", false}});
    // Three files at two a page leave c.bin on a second page. Taking the first page for the whole
    // would let a model without c.bin pass as complete.
    hub.setPageSize(kPagedRepo, 2);
    EXPECT_EQ(failureOf([] { HuggingFace::files(kPagedRepo); }), kPagedMessage);
    EXPECT_EQ(failureOf([] { ModelStore::ensure(kPagedRepo); }), kPagedMessage);
    EXPECT_FALSE(ModelStore::isComplete(kPagedRepo));
    // The refusal comes before the first file is requested, so nothing is downloaded in part.
    EXPECT_EQ(hub.fileRequests(), 0u);

    // One page that holds everything is a whole listing.
    hub.setPageSize(kPagedRepo, 3);
    ModelStore::ensure(kPagedRepo);
    EXPECT_TRUE(ModelStore::isComplete(kPagedRepo));
}

} // namespace
} // namespace modelstoretest
