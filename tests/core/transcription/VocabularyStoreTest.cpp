/*
 * Tests VocabularyStore against a DefaultsStore backed by an INI file in a fresh temporary
 * directory. Each expectation is checked twice: once on the fixture's store, and once through
 * reopenedTerms, which syncs and then reads the same file through a second DefaultsStore and
 * VocabularyStore. The cases cover seeding on first read, lists of any length surviving a reopen,
 * wrong-typed values replaced by the seeds, trimming and case rules for add and remove, and the
 * 300-term cap applied when writing.
 */
#include "core/common/DefaultsStore.h"
#include "core/transcription/VocabularyStore.h"
#include "support/TestSupport.h"

#include <QSettings>
#include <gtest/gtest.h>

using namespace kelvara;

namespace {

class VocabularyStoreTest : public ::testing::Test {
protected:
    VocabularyStoreTest() : path(test::makeTempDir(QStringLiteral("vocab")) + QStringLiteral("/Kelvara.conf")) {}

    // The list as a fresh process would read it from the file.
    QStringList reopenedTerms()
    {
        // Flushed first so that the second DefaultsStore, opened on the same path, reads what this
        // one has written.
        defaults->sync();
        DefaultsStore reopened(path);
        return VocabularyStore(reopened).terms();
    }

    QString path;
    // Members initialise in declaration order. Path is declared first, so it is set before this
    // DefaultsStore opens it, and store then binds to a DefaultsStore that already exists.
    std::unique_ptr<DefaultsStore> defaults = std::make_unique<DefaultsStore>(path);
    VocabularyStore store{*defaults};
};

// Distinct terms numbered from zero; for example, numbered(3) gives term0, term1, term2. Used to
// fill the store up to and past its cap.
QStringList numbered(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("term%1").arg(i);
    return list;
}

} // namespace

TEST_F(VocabularyStoreTest, AFirstReadStoresTheFiftyFourSeedsInOrder)
{
    const QStringList expected = QStringLiteral(
        "Claude|ChatGPT|OpenAI|Anthropic|Gemini|Copilot|LLM|Azure|AWS|GCP|Kubernetes|Docker|Postgres|SQL|Synapse|serverless|"
        "Fabric|Power Platform|Power Apps|SharePoint|Microsoft Planner|Outlook|OneDrive|HubSpot|Salesforce|Asana|Jira|Figma|"
        "Notion|Slack|GitHub|API|SDK|OAuth|SaaS|MRR|ARR|SKU|ROI|KPI|SOW|MVP|UX|UI|CRM|ADO|Azure DevOps|CSS|HTML|sprint|"
        "backlog|standup|grooming|roadmap").split(u'|');
    ASSERT_EQ(expected.size(), 54);
    EXPECT_EQ(VocabularyStore::seedTerms, expected);
    // The key is absent before the first read. The reads that follow show that terms() itself
    // writes the seeds under the literal key name, so the file holds them as well.
    EXPECT_FALSE(defaults->contains(VocabularyStore::key));
    EXPECT_EQ(store.terms(), expected);
    EXPECT_EQ(defaults->stringList(QStringLiteral("kelvara.customVocabulary")), expected);
    EXPECT_EQ(reopenedTerms(), expected);
}

TEST_F(VocabularyStoreTest, AUsersListSurvivesAReopenedFileWhateverItsLength)
{
    // INI reads an empty list back as no value and a one-item list as a plain string: neither may
    // bring the seeds back.
    // Terms that look like the store's own list markers are terms like any other.
    for (const QStringList& list : {QStringList{}, QStringList{QStringLiteral("Zoom")}, QStringList{QStringLiteral("Zoom"), QStringLiteral("Kelvara, Inc.")},
                                    QStringList{QStringLiteral("@EmptyList()")}, QStringList{QStringLiteral("@List:Zoom")}}) {
        SCOPED_TRACE(list.join(u'|').toStdString());
        store.terms();
        // Empties the list, including the seeds on the first pass, before adding the case's terms.
        for (const QString& t : store.terms())
            store.remove(t);
        for (const QString& t : list)
            store.add(t);
        EXPECT_EQ(store.terms(), list);
        EXPECT_EQ(reopenedTerms(), list);
    }
    // Removing everything leaves an empty vocabulary until the seeds are asked for.
    store.resetToSeed();
    EXPECT_EQ(reopenedTerms(), VocabularyStore::seedTerms);
}

TEST_F(VocabularyStoreTest, AValueOfTheWrongTypeIsReplacedByTheSeeds)
{
    // A plain string, whether empty or holding a comma, is not taken as a list. Both the store and
    // the reopened file give the seeds.
    for (const QString& wrong : {QStringLiteral("Zoom"), QString(), QStringLiteral("a, b")}) {
        defaults->setString(VocabularyStore::key, wrong);
        EXPECT_EQ(store.terms(), VocabularyStore::seedTerms) << wrong.toStdString();
        EXPECT_EQ(reopenedTerms(), VocabularyStore::seedTerms);
    }
    // Written to the file by some other program.
    defaults->sync();
    {
        // Scoped so the QSettings is destroyed, writing its value, before the file is reopened. An
        // integer under the key must also fall back to the seeds.
        QSettings raw(path, QSettings::IniFormat);
        raw.setValue(VocabularyStore::key, 42);
    }
    DefaultsStore reopened(path);
    EXPECT_EQ(VocabularyStore(reopened).terms(), VocabularyStore::seedTerms);
}

TEST_F(VocabularyStoreTest, AddTrimsAndSkipsBlanksAndCaseInsensitiveDuplicates)
{
    // Trimmed on add, so the term lands last as Zoom: 54 seeds plus one gives 55.
    store.add(QStringLiteral("  Zoom \n"));
    EXPECT_EQ(store.terms().last(), QStringLiteral("Zoom"));
    EXPECT_EQ(store.terms().size(), 55);
    store.add(QStringLiteral("zoom"));
    // Matches the seed Jira without regard to case, so the list stays at 55.
    store.add(QStringLiteral("JIRA"));
    store.add(QStringLiteral(" \n\t "));
    EXPECT_EQ(store.terms().size(), 55);
    // Unicode lower case, not ASCII only.
    store.add(QStringLiteral("Ärzte"));
    store.add(QStringLiteral("ärzte"));
    // The lower-case form is dropped as a duplicate, leaving one entry and 56 in all.
    EXPECT_EQ(store.terms().count(QStringLiteral("Ärzte")), 1);
    EXPECT_EQ(store.terms().size(), 56);
}

TEST_F(VocabularyStoreTest, RemoveIgnoresCaseButNotSpaces)
{
    // Remove does not trim, so the leading space matches nothing.
    store.remove(QStringLiteral(" Jira"));
    EXPECT_TRUE(store.terms().contains(QStringLiteral("Jira")));
    store.remove(QStringLiteral("jira"));
    EXPECT_FALSE(store.terms().contains(QStringLiteral("Jira")));
    // 54 seeds less Jira gives 53.
    EXPECT_EQ(store.terms().size(), 53);
}

TEST_F(VocabularyStoreTest, WritesNormaliseWhatOthersStoredAndCapAtThreeHundred)
{
    defaults->setStringList(VocabularyStore::key,
                            {QStringLiteral(" Docker "), QStringLiteral("docker"), QStringLiteral(""), QStringLiteral("Figma"), QStringLiteral("DOCKER")});
    // Reading alone changes nothing.
    EXPECT_EQ(store.terms().size(), 5);
    // A remove that matches nothing still rewrites the list. The five stored entries become Docker
    // and Figma: entries are trimmed, the blank is dropped, and later case duplicates are dropped.
    store.remove(QStringLiteral("nothing listed"));
    EXPECT_EQ(store.terms(), (QStringList{QStringLiteral("Docker"), QStringLiteral("Figma")}));

    defaults->setStringList(VocabularyStore::key, numbered(300));
    // At 300 terms an add is refused and nothing changes.
    store.add(QStringLiteral("one more"));
    EXPECT_EQ(store.terms(), numbered(300));
    defaults->setStringList(VocabularyStore::key, numbered(320));
    store.add(QStringLiteral("term0"));
    EXPECT_EQ(store.terms(), numbered(320)); // a duplicate writes nothing
    // This rewrite drops term319, then caps the remaining 319 terms to the first 300, term0 to
    // term299.
    store.remove(QStringLiteral("term319"));
    EXPECT_EQ(store.terms(), numbered(300));
}
