# The front end's unit tests (Vitest, in web/), on two worker threads, each file in a worker of
# its own (web/vite.config.ts).
add_test(NAME web.vitest
         COMMAND ${CMAKE_SOURCE_DIR}/web/node_modules/.bin/vitest run --reporter=dot
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
set_tests_properties(web.vitest PROPERTIES PROCESSORS 2 TIMEOUT ${QUARN_TEST_LIMIT})

# The front end's lint: TypeScript and the React hooks rules (web/eslint.config.js).
add_test(NAME web.eslint
         COMMAND ${CMAKE_SOURCE_DIR}/web/node_modules/.bin/eslint --max-warnings 0 .
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
set_tests_properties(web.eslint PROPERTIES TIMEOUT ${QUARN_TEST_LIMIT})

# Browser checks: a script of web/e2e in Debian's Chromium (playwright-core) against
# `quarn --serve --port 0`; extra arguments are more NAME=VALUE settings of its environment.
# Each takes a slot of the "browser" resource (scripts/test passes tests/resources.json), so only
# a few Chromiums run at once, and counts as two processors (the browser and the program).
function(quarn_browser_test name script)
  add_test(NAME ${name}
           COMMAND node --test ${CMAKE_SOURCE_DIR}/web/e2e/${script}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QUARN_BINARY=$<TARGET_FILE:quarn>;${ARGN}"
    ${QUARN_BROWSER_TEST_PROPERTIES})
endfunction()

# Browser mode itself: the token, the Host and Origin checks, the page's icon and its first paint.
quarn_browser_test(e2e.browser_mode serve.e2e.mjs)

# Browser mode's calls: more of them waiting than the browser opens connections to one host, and
# a call made after them answered while they wait (stand-in file dialogs that answer when told).
quarn_browser_test(e2e.browser_calls calls.e2e.mjs)

quarn_browser_test(web.e2e ui.e2e.mjs)

# The remote services of the main-road check on loopback (Mojang's hosts with the stand-in game).
file(GLOB QUARN_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
add_executable(quarn_fake_services ${CMAKE_CURRENT_LIST_DIR}/fake_services.cpp ${QUARN_TEST_SUPPORT_SOURCES})
target_include_directories(quarn_fake_services PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quarn_fake_services PRIVATE quarn_lib)

# The main road: versions from the fake manifest, install, start the stand-in game on the real
# JVM, its log and exit, deleting the instance.
quarn_browser_test(web.e2e_main_road main_road.e2e.mjs "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")

# The page's structure against the fakes: a failed manifest with its retry, every launch-bar
# action at 960 px, focus kept in dialogs, Escape for the top dialog only; and the accessibility
# engine on every built screen and on every built dialog.
quarn_browser_test(web.e2e_pages pages.e2e.mjs "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")
quarn_browser_test(web.e2e_pages_a11y_screens pages_a11y_screens.e2e.mjs
                   "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")
quarn_browser_test(web.e2e_pages_a11y_dialogs pages_a11y_dialogs.e2e.mjs
                   "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")

# Failures as the player reads them: the fake services down in turn (the manifest's 503, every
# service gone, a game server on a closed port) and the page's message read.
quarn_browser_test(web.e2e_failures failures.e2e.mjs "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")

# Accounts against the sign-in fakes: the preset skin site with the choice of a character, the
# chip, a launch whose authlib-injector agent runs in the stand-in game, and a Microsoft sign-in
# the browser way.
quarn_browser_test(web.e2e_accounts accounts.e2e.mjs "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")

# What must fit and what the keyboard must reach: the launch bar's chips beside the launch button
# with a long account name at widths from 960 px up, the skin site's character chooser with two
# characters, and a keyboard pass through the rename dialog, the server form and the crash dialog.
quarn_browser_test(web.e2e_fit fit.e2e.mjs "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")

# The resource market against the loopback catalogue: search, detail, and a mod installed with the
# mod it requires.
quarn_browser_test(web.e2e_market market.e2e.mjs "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")

# The multiplayer page against the real backend: a game server's status on 127.0.0.1, a closed
# port, adding servers, and the LAN view as a backend with its LAN sockets closed reports it.
quarn_browser_test(web.e2e_servers servers.e2e.mjs "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")

# The update centre against the real backend: a copy of the program in browser mode, a manifest
# and the new version on 127.0.0.1; the install replaces the copy and the program restarts.
quarn_browser_test(web.e2e_update update.e2e.mjs "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")

# The LAN view on a real network: in a private network namespace of its own (lan.* tests keep
# their LAN sockets open), a test sender's room is listed and dropped, and the page's broadcast
# is heard by a test listener.
add_test(NAME lan.e2e_page
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/server/netns.sh
                 node --test ${CMAKE_SOURCE_DIR}/web/e2e/lan.e2e.mjs
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
set_tests_properties(lan.e2e_page PROPERTIES ENVIRONMENT "QUARN_BINARY=$<TARGET_FILE:quarn>"
                     ${QUARN_BROWSER_TEST_PROPERTIES})

# The first-run wizard and the settings page against the real backend: a fresh profile's wizard
# and its end for good across restarts, the install it offers, and each tab's value in what the
# page shows or what the next start of the stand-in game gets.
quarn_browser_test(web.e2e_settings settings.e2e.mjs "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")

# Modpacks and worlds against the real backend: a dropped Modrinth pack previewed, imported
# from the fakes and started with the stand-in game; a dropped world archive installed and
# backed up from the worlds page.
quarn_browser_test(web.e2e_worlds worlds.e2e.mjs "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")

# An instance's content against the real backend: the mods page with generated jars (names,
# versions, icons, switching, importing through the file dialog's double, deleting), the
# screenshots page and the crash dialog; folders and dialogs go to the desktop doubles.
quarn_browser_test(web.e2e_content content.e2e.mjs "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")

# The mods page's tools against the loopback catalogue: the update check finds older jars by
# their SHA-1, one mod upgraded from its row and a disabled one through "upgrade all" (it stays
# disabled), the repair fetches a library the log names as missing, and an unreachable catalogue
# is said as such.
quarn_browser_test(web.e2e_mods mods.e2e.mjs "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")

# The launch bar while files crawl: the count, the bytes and the rate in sight from 960 to 1920 px
# wide, with one job and with two; two jobs' interleaving events leave the bar and the list of jobs
# as they were.
quarn_browser_test(web.e2e_progress progress.e2e.mjs)

# Toasts as the player reads them: whole under an open dialog (first lines in sight, none sliced,
# a long one unread does not run out, a warning read to its end and closed by pointer and keyboard,
# the dialog's buttons still); the update centre's history with its source settings open;
# warnings that stay fold away from the page and come back.
quarn_browser_test(web.e2e_toasts toasts.e2e.mjs "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")

# Across a reload and a restart: a pack import and an install that end after the page was reloaded
# are told on the page open then (the import's line back at once, its partial warning; the
# install's failure), and the open tab takes the token of a new run's address without a reload.
quarn_browser_test(e2e.reload reload.e2e.mjs "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")

# Where the focus lands when what held it goes (the wizard's install, the overview's link to the
# mods), the hidden file input's focus on its button, and the market detail's long word.
quarn_browser_test(web.e2e_focus focus.e2e.mjs "QUARN_FAKE_SERVICES=$<TARGET_FILE:quarn_fake_services>")
