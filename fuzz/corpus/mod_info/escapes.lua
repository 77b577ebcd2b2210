name = 'It\'s \195\169\233 \
next'
description = "a\256\q\
"
