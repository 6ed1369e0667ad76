# Where scripts/install-deps caches what it installs outside the system (the browser test's npm
# modules): the same three-way choice as the script's.
if(DEFINED ENV{VELMORA_DEPS_CACHE})
  set(velmora_cache "$ENV{VELMORA_DEPS_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(velmora_cache "$ENV{XDG_CACHE_HOME}/velmora")
else()
  set(velmora_cache "$ENV{HOME}/.cache/velmora")
endif()
