// What examples/gallery/gallery.ctl describes, as a visitor should see it.
const photos = [
  ['01', 'Ember plasma: a fractal cloud in red and gold', true],
  ['02', 'Harbour at dawn, the sun just above the water', true],
  ['03 night sky', 'Night sky over a dark blue horizon', true],
  ['04', 'Tiled floor running to the horizon', true],
  ['05', 'Ripples spreading from the centre', true],
  ['06', 'Moss: greens and browns at close range', true],
  ['07', 'Radial bloom in white and violet', false],
  ['08', 'Stripes in teal and amber', true],
  ['09', 'Sunset hills, plum & rose', true],
  ['10', 'Ice: a cold plasma of blues', true],
  ['11', 'Honeycomb in mint and yellow', true],
  ['12', 'Four corners: pink, amber, blue and purple blended', false],
];

export const pageLength = 5;

export const examplePhotos = photos.map(([name, description, hasSmall]) => {
  const file = `${name.replace(/ /g, '%20')}.jpg`;
  const downloads = [{ label: 'Full size (1024 × 768)', path: `/photos/${file}` }];
  if (hasSmall) downloads.push({ label: 'Small (640 × 480)', path: `/photos/small/${file}` });
  return { thumb: `/thumbs/${file}`, image: `/photos/${file}`, description, downloads };
});
