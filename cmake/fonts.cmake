# The font files the application embeds and the headless UI harness loads (Debian
# packages fonts-inter, fonts-noto-core, fonts-dejavu-core). Inter's medium weight is
# its own static instance: ImGui 1.86's FreeType builder cannot select a variation axis.
set(QUARN_FONT_INTER /usr/share/fonts/opentype/inter/Inter-Regular.otf
  CACHE FILEPATH "Inter Regular (proportional UI font)")
set(QUARN_FONT_INTER_MEDIUM /usr/share/fonts/opentype/inter/Inter-Medium.otf
  CACHE FILEPATH "Inter Medium (the wght 500 instance)")
set(QUARN_FONT_NOTO_ARABIC /usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf
  CACHE FILEPATH "Noto Sans Arabic Regular")
set(QUARN_FONT_NOTO_HEBREW /usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf
  CACHE FILEPATH "Noto Sans Hebrew Regular")
set(QUARN_FONT_MONO /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
  CACHE FILEPATH "DejaVu Sans Mono (monospace font)")
set(QUARN_FONTS QUARN_FONT_INTER QUARN_FONT_INTER_MEDIUM QUARN_FONT_NOTO_ARABIC QUARN_FONT_NOTO_HEBREW QUARN_FONT_MONO)
foreach(font IN LISTS QUARN_FONTS)
  if(NOT EXISTS "${${font}}")
    message(FATAL_ERROR "Font file ${${font}} is missing (install fonts-inter, fonts-noto-core, fonts-dejavu-core)")
  endif()
endforeach()
