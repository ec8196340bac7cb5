#include "VelCore/Rag/RagIndex.h"

#include "VelCore/Catalog/Corpus.h"
#include "VelCore/Samples/ContentDigest.h"

namespace vel {

std::string RagIndex::version(const Corpus& corpus, std::string_view embed) {
    std::string salt(embed);
    salt += chunking;
    return contentDigest(corpus, salt);
}

} // namespace vel
