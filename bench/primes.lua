-- The primes below 1,500,000 counted by trial division with the odd divisors up
-- to the square root; prints the count and the largest prime.
local count, largest = 1, 2
for n = 3, 1499999, 2 do
  local isPrime = true
  local d = 3
  while d * d <= n do
    if n % d == 0 then
      isPrime = false
      break
    end
    d = d + 2
  end
  if isPrime then
    count = count + 1
    largest = n
  end
end
print(count .. " " .. largest)
