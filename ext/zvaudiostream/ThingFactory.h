// A registry of builders for one product type, keyed by identifier and by tag (a lower-case file
// extension). Builders register themselves from static objects while the program starts; after
// that the registry is only read, so it takes no locks.
#pragma once

#include "zvaudiostream/Exceptions.h"

#include <map>
#include <string>
#include <vector>

namespace zelvane {

template<typename Product, typename Argument>
class AbstractThingBuilder
{
public:
    virtual ~AbstractThingBuilder() = default;
    // Returns a new product that the caller owns.
    virtual Product *build(Argument argument) = 0;
};

template<typename Concrete, typename Product, typename Argument>
class ConcreteThingBuilder : public AbstractThingBuilder<Product, Argument>
{
public:
    // An exception from the concrete constructor propagates; new releases the memory.
    Product *build(Argument argument) override { return new Concrete(argument); }
};

template<typename Product, typename Argument>
class ThingFactory
{
public:
    using Builder = AbstractThingBuilder<Product, Argument>;

    // The one registry of this product type, created on first use.
    static ThingFactory *getInstance()
    {
        static ThingFactory instance;
        return &instance;
    }

    ThingFactory(const ThingFactory &) = delete;
    ThingFactory &operator=(const ThingFactory &) = delete;

    // Sets the builder of `identifier` (not owned), then points each tag at it; a later
    // registration of a tag replaces an earlier one.
    void registerBuilder(const std::string &identifier, Builder *builder,
                         const std::vector<std::string> &tags)
    {
        m_builders[identifier] = builder;
        for (const auto &tag : tags) {
            m_tags[tag] = identifier;
        }
    }

    // Throws UnknownTagException when no builder serves the tag.
    std::string getIdentifierForTag(const std::string &tag) const
    {
        auto i = m_tags.find(tag);
        if (i == m_tags.end()) {
            throw UnknownTagException(tag);
        }
        return i->second;
    }

    // Throws UnknownThingException when the identifier has no builder.
    Builder *getBuilder(const std::string &identifier) const
    {
        auto i = m_builders.find(identifier);
        if (i == m_builders.end()) {
            throw UnknownThingException(identifier);
        }
        return i->second;
    }

    Product *createFor(const std::string &tag, Argument argument) const
    {
        return getBuilder(getIdentifierForTag(tag))->build(argument);
    }

    // Every tag, in ascending byte order.
    std::vector<std::string> getTags() const
    {
        std::vector<std::string> tags;
        for (const auto &t : m_tags) {
            tags.push_back(t.first);
        }
        return tags;
    }

    std::vector<std::string> getIdentifiers() const
    {
        std::vector<std::string> ids;
        for (const auto &b : m_builders) {
            ids.push_back(b.first);
        }
        return ids;
    }

private:
    ThingFactory() = default;

    std::map<std::string, Builder *> m_builders;
    std::map<std::string, std::string> m_tags;
};

// The identifier under which a stream class registers: a fixed base address,
// "/rdf/halvorn/audiostream/" and the class name.
std::string streamBuilderIdentifier(const std::string &className);

} // namespace zelvane
