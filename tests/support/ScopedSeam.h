// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <utility>

namespace kw::test {

// A guard for a seam a test turns: it sets the seam for the guard's scope and puts back, in its
// destructor, whatever was set before, so that a failed assertion that leaves the test early does
// not leave the seam turned for the next test. `Setter` answers with the value it replaced.
template <class Value, auto Setter> class ScopedSeam
{
public:
    explicit ScopedSeam(Value value)
        : m_previous(Setter(std::move(value)))
    {
    }
    ~ScopedSeam() { Setter(std::move(m_previous)); }
    ScopedSeam(const ScopedSeam&) = delete;
    ScopedSeam& operator=(const ScopedSeam&) = delete;

    // Sets the seam again within the same scope; the value put back at the end stays the first one.
    void Set(Value value) { Setter(std::move(value)); }

private:
    Value m_previous;
};

} // namespace kw::test
