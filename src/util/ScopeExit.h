// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <utility>

namespace kw {

// Runs a function when the scope ends, also when it ends by an exception.
template <class F> class ScopeExit
{
public:
    explicit ScopeExit(F f)
        : m_f(std::move(f))
    {
    }
    ~ScopeExit() { m_f(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F m_f;
};

} // namespace kw
