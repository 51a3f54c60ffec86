# The faces come from the IPA font folders only, so other installed fonts change nothing.
# frame.png is tied to Debian 12's FreeType (2.12.1) and its fonts-ipafont-gothic and
# fonts-ipafont-mincho packages (00303): another FreeType or another version of the fonts
# rasterises other pixels, and the frame must then be made again (and looked at).
set(EXTRA_ARGS --font-dir /usr/share/fonts/opentype/ipafont-gothic
               --font-dir /usr/share/fonts/opentype/ipafont-mincho)
set(EXPECT_FRAME frame.png)
