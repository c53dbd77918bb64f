# DB_UTILS_SANITIZE: "address;undefined" or "thread"; applies to every target.
if(DB_UTILS_SANITIZE)
  string(REPLACE ";" "," _san "${DB_UTILS_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
endif()
