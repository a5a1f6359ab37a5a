gallery.ctl
64
master.html
error.html
access.log
/thumbs/01.jpg /photos/01.jpg 2 "Full size (1024 × 768)" /photos/01.jpg "Small (640 × 480)" /photos/small/01.jpg "Ember plasma: a fractal cloud in red and gold"
/thumbs/02.jpg /photos/02.jpg 2 "Full size (1024 × 768)" /photos/02.jpg "Small (640 × 480)" /photos/small/02.jpg "Harbour at dawn, the sun just above the water"
"/thumbs/03 night sky.jpg" "/photos/03 night sky.jpg" 2 "Full size (1024 × 768)" "/photos/03 night sky.jpg" "Small (640 × 480)" "/photos/small/03 night sky.jpg" "Night sky over a dark blue horizon"
/thumbs/04.jpg /photos/04.jpg 2 "Full size (1024 × 768)" /photos/04.jpg "Small (640 × 480)" /photos/small/04.jpg "Tiled floor running to the horizon"
/thumbs/05.jpg /photos/05.jpg 2 "Full size (1024 × 768)" /photos/05.jpg "Small (640 × 480)" /photos/small/05.jpg "Ripples spreading from the centre"
/thumbs/06.jpg /photos/06.jpg 2 "Full size (1024 × 768)" /photos/06.jpg "Small (640 × 480)" /photos/small/06.jpg "Moss: greens and browns at close range"
/thumbs/07.jpg /photos/07.jpg 1 "Full size (1024 × 768)" /photos/07.jpg "Radial bloom in white and violet"
/thumbs/08.jpg /photos/08.jpg 2 "Full size (1024 × 768)" /photos/08.jpg "Small (640 × 480)" /photos/small/08.jpg "Stripes in teal and amber"
/thumbs/09.jpg /photos/09.jpg 2 "Full size (1024 × 768)" /photos/09.jpg "Small (640 × 480)" /photos/small/09.jpg "Sunset hills, plum &amp; rose"
/thumbs/10.jpg /photos/10.jpg 2 "Full size (1024 × 768)" /photos/10.jpg "Small (640 × 480)" /photos/small/10.jpg "Ice: a cold plasma of blues"
/thumbs/11.jpg /photos/11.jpg 2 "Full size (1024 × 768)" /photos/11.jpg "Small (640 × 480)" /photos/small/11.jpg "Honeycomb in mint and yellow"
/thumbs/12.jpg /photos/12.jpg 1 "Full size (1024 × 768)" /photos/12.jpg "Four corners: pink, amber, blue and purple blended"

The photo list ends at the blank line above; nothing below it is read.

Line 1 repeats this file's name exactly as requests give it in the control
field (control=gallery.ctl). Lines 2 to 5: the capacity of the photo table
(it holds at most that number minus one photos), the master template, the
error template and the access log. These three are file names, relative to
the program's working directory: the web server runs gallery.cgi in the
directory that holds it, which is this one.

Each photo line: thumbnail, image, number of download links (0 to 9), then a
label and a link target per download, then the description. Thumbnail, image
and link targets are URLs as the browser requests them; the page itself lives
at /cgi-bin/gallery.cgi, so they are written from the site root. Quote a token
that holds spaces; spaces in URLs are sent as %20. Descriptions and labels go
into the page as they are written, so write & < > " as &amp; &lt; &gt; &quot;.
